#include "AssertionWatch.h"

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

    class AssertionListener final : public ::testing::EmptyTestEventListener
    {
    public:
        void OnTestStart (const ::testing::TestInfo&) override
        {
            logger.takeFailures();
            juce::Logger::setCurrentLogger (&logger);
        }

        void OnTestEnd (const ::testing::TestInfo&) override
        {
            // Messages the test left behind run now, still inside it.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            for (const auto& failure : logger.takeFailures())
                ADD_FAILURE() << failure;
        }

        void OnTestProgramEnd (const ::testing::UnitTest&) override
        {
            if (juce::Logger::getCurrentLogger() == &logger)
                juce::Logger::setCurrentLogger (nullptr);
        }

    private:
        AssertionLogger logger;
    };
}

void installAssertionWatch()
{
    ::testing::UnitTest::GetInstance()->listeners().Append (new AssertionListener());
}

} // namespace yelt::test
