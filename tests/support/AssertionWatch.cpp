#include "support/AssertionWatch.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace yelt::test
{
namespace
{
    /** JUCE's logger while a watch is on: every line goes on to stderr, and each JUCE assertion
        also to the watch's handler.
    */
    class AssertionLogger final : public juce::Logger
    {
    public:
        explicit AssertionLogger (std::function<void (const juce::String&)> handler)
            : onAssertion (std::move (handler)) {}

        void logMessage (const juce::String& message) override
        {
            std::cerr << message << std::endl;

            if (message.startsWith ("JUCE Assertion failure"))
                onAssertion (message);
        }

    private:
        const std::function<void (const juce::String&)> onAssertion;
    };
}

class ScopedAssertionWatch::Listener final : public ::testing::EmptyTestEventListener
{
public:
    ~Listener() override { stopLogging(); }

    void OnTestStart (const ::testing::TestInfo&) override
    {
        takeFailures();
        juce::Logger::setCurrentLogger (&logger);
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        // Messages the test left behind run now, still inside it.
        runMessagesFor (20);

        for (const auto& failure : takeFailures())
            ADD_FAILURE() << failure;
    }

    void OnTestProgramEnd (const ::testing::UnitTest&) override { stopLogging(); }

private:
    void stopLogging()
    {
        if (juce::Logger::getCurrentLogger() == &logger)
            juce::Logger::setCurrentLogger (nullptr);
    }

    juce::StringArray takeFailures()
    {
        const juce::ScopedLock lock (mutex);
        auto taken = failures;
        failures.clear();
        return taken;
    }

    // Assertions may be logged on any thread.
    juce::CriticalSection mutex;
    juce::StringArray failures;
    AssertionLogger logger { [this] (const juce::String& message)
    {
        const juce::ScopedLock lock (mutex);
        failures.add (message);
    } };
};

ScopedAssertionWatch::ScopedAssertionWatch()
    : listener (std::make_unique<Listener>())
{
    ::testing::UnitTest::GetInstance()->listeners().Append (listener.get());
}

ScopedAssertionWatch::~ScopedAssertionWatch()
{
    ::testing::UnitTest::GetInstance()->listeners().Release (listener.get());
}

void failOnAssertionsUntilExit()
{
    // Never deleted: it must still be there when the last static destructor logs.
    static auto* const watch = new AssertionLogger ([] (const juce::String&)
    {
        std::cerr << "FAILED: a JUCE assertion after the last test (at shutdown or exit; from the leak "
                     "detector it means objects of a class outlived the run)" << std::endl;
        std::fflush (stdout);
        // Exit handlers may be running already: end here, with the status ctest reads.
        std::_Exit (1);
    });

    juce::Logger::setCurrentLogger (watch);
}

} // namespace yelt::test
