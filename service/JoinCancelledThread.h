#pragma once

#include <juce_core/juce_core.h>

namespace yelt
{
    /** Waits, for as long as it takes, for a thread that has been told to stop. No thread of ours may
        outlive JUCE's shutdown: the host may unload the library as soon as it returns. A thread still
        running one second after its cancel (cancelledAtMs, on juce::Time::getMillisecondCounter's
        scale) writes one line to standard error, naming it, and is waited for all the same.
        Returns true when it ended within that second.
    */
    bool joinCancelledThread (juce::Thread& thread, juce::uint32 cancelledAtMs);

    /** How long a cancelled thread may take before it is reported. */
    constexpr int cancelledThreadGraceMs = 1000;
}
