#include "processor/ara/SharedTimeSliceThread.h"

SharedTimeSliceThread::SharedTimeSliceThread()
    : juce::TimeSliceThread (juce::String (JucePlugin_Name) + " ARA Sample Reading Thread")
{
    startThread (juce::Thread::Priority::high);
}

SharedTimeSliceThread::~SharedTimeSliceThread()
{
    // Stopped here, before the base classes' destructors begin: the running thread entered its
    // virtual run() through this object, which must stay whole until the thread has ended. (Its
    // clients, the readers, are all gone by now, so it stops at once.)
    stopThread (2000);
}

std::shared_ptr<SharedTimeSliceThread> getSharedSampleReadingThread()
{
    static juce::SpinLock lock;
    static std::weak_ptr<SharedTimeSliceThread> sharedThread;

    // Held across the creation too, so that callers racing for the first thread get the same one.
    const juce::SpinLock::ScopedLockType scope (lock);

    if (auto running = sharedThread.lock())
        return running;

    auto created = std::make_shared<SharedTimeSliceThread>();
    sharedThread = created;
    return created;
}
