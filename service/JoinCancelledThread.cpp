#include "service/JoinCancelledThread.h"

#include <cstdio>

namespace yelt
{

bool joinCancelledThread (juce::Thread& thread, juce::uint32 cancelledAtMs)
{
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - cancelledAtMs);

    if (thread.waitForThreadToExit (juce::jmax (0, cancelledThreadGraceMs - elapsed)))
        return true;

    // Shutdown has no one else to tell: no message runs, and the host keeps running after it.
    std::fprintf (stderr, "Yelt: the thread \"%s\" has not ended %d ms after it was cancelled; waiting for it\n",
                  thread.getThreadName().toRawUTF8(), cancelledThreadGraceMs);
    std::fflush (stderr);

    thread.waitForThreadToExit (-1);
    return false;
}

} // namespace yelt
