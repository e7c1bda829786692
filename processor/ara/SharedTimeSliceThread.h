#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The one thread on which every ARA reader of the process reads ahead.

    One per process: every document controller and renderer holds it through
    getSharedSampleReadingThread(), and it stops (and is destroyed) when the last of them lets go.
*/
class SharedTimeSliceThread final : public juce::TimeSliceThread
{
public:
    SharedTimeSliceThread();
    ~SharedTimeSliceThread() override;
};

/** The running shared thread, or a new one when none is alive. Any thread. */
std::shared_ptr<SharedTimeSliceThread> getSharedSampleReadingThread();
