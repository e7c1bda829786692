/*
 * Turns framework assertion messages into test failures. At each test's start a logger is
 * installed that echoes every message to stderr and keeps those beginning with the assertion
 * prefix. At test end, pending messages run briefly and each kept message is reported with
 * ADD_FAILURE. ScopedAssertionWatch keeps the listener registered with the test runner for its
 * lifetime.
 */
#include "AssertionWatch.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace yelt::test
{
namespace
{
    class AssertionLogger final : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            std::cerr << message << std::endl;

            if (message.startsWith ("JUCE Assertion failure"))
            {
                // Stored under the lock so a message logged from another thread cannot race
                // takeFailures.
                const juce::ScopedLock lock (mutex);
                failures.add (message);
            }
        }

        juce::StringArray takeFailures()
        {
            const juce::ScopedLock lock (mutex);
            auto taken = failures;
            failures.clear();
            return taken;
        }

    private:
        juce::CriticalSection mutex;
        juce::StringArray failures;
    };
}

class ScopedAssertionWatch::Listener final : public ::testing::EmptyTestEventListener
{
public:
    ~Listener() override { stopLogging(); }

    void OnTestStart (const ::testing::TestInfo&) override
    {
        // Discards anything logged between tests, so only this test's failures are reported.
        logger.takeFailures();
        juce::Logger::setCurrentLogger (&logger);
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        // Messages the test left behind run now, still inside it.
        runMessagesFor (20);

        for (const auto& failure : logger.takeFailures())
            ADD_FAILURE() << failure;
    }

    void OnTestProgramEnd (const ::testing::UnitTest&) override { stopLogging(); }

private:
    void stopLogging()
    {
        // Clears the global logger only if it is still this one, leaving any other installed
        // logger alone.
        if (juce::Logger::getCurrentLogger() == &logger)
            juce::Logger::setCurrentLogger (nullptr);
    }

    AssertionLogger logger;
};

ScopedAssertionWatch::ScopedAssertionWatch()
    : listener (std::make_unique<Listener>())
{
    ::testing::UnitTest::GetInstance()->listeners().Append (listener.get());
}

// Release takes the listener back from the runner's list, so the unique_ptr alone destroys it.
ScopedAssertionWatch::~ScopedAssertionWatch()
{
    ::testing::UnitTest::GetInstance()->listeners().Release (listener.get());
}

} // namespace yelt::test
