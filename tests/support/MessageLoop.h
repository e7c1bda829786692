#pragma once

// The tests and benchmarks run the message loop themselves, on the thread that is JUCE's message
// thread, between the steps they drive. Header only, so the benchmarks use it without the test
// support library.

#include <juce_events/juce_events.h>

namespace juce::detail
{
// One pass of JUCE's Linux message loop (juce_events/native/juce_Messaging_linux.cpp): the messages
// and file-descriptor events pending now, or false when there were none. JUCE's own
// MessageManager::runDispatchLoopUntil is this in a timed loop, but it is compiled only with
// JUCE_MODAL_LOOPS_PERMITTED, which the plug-in leaves off: no shipped code runs a modal loop, and
// the tests link the very JUCE build that ships.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

// The plug-in ships without JUCE's modal loops and the tests compile against its very JUCE build:
// should the definition come back for the tests' sake, this stops the build.
static_assert (! JUCE_MODAL_LOOPS_PERMITTED, "the plug-in is built without JUCE's modal loops");

namespace yelt::test
{

/** Runs the message loop for about `milliseconds` (one pass at least), sleeping a millisecond
    whenever nothing is pending. Call it on the message thread only.
*/
inline void runMessagesFor (int milliseconds)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto end = juce::Time::currentTimeMillis() + milliseconds;

    do
    {
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::currentTimeMillis() < end);
}

} // namespace yelt::test
