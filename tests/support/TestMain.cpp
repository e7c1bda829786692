// Entry point of the headless test executables: JUCE's message manager lives on this (the main)
// thread, so tests can post and pump messages as the plug-in's message thread would.

#include "support/ExitWatch.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();
    yelt::test::failOnAssertionsUntilExit();
    return result;
}
