#pragma once

// The benchmarks run on the message thread: between and around timed steps they run its loop
// themselves, until what they wait for has happened.

#include "service/RequesterPool.h"
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace yelt::bench
{

using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Runs the message loop until done() holds; false when the time ran out first. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 30000)
{
    const auto start = Clock::now();

    while (! done())
    {
        if (secondsSince (start) * 1000.0 > timeoutMs)
            return false;

        yelt::test::runMessagesFor (1);
    }

    return true;
}

/** True when no service request of the process is running. */
inline bool requestsFinished()
{
    return RequesterPool::getInstance()->getNumRunning() == 0;
}

} // namespace yelt::bench
