#include "processor/AudioEventDrain.h"

namespace yelt
{

AudioEventDrain::AudioEventDrain()
{
    startTimer (periodMs);
}

AudioEventDrain::~AudioEventDrain()
{
    // The last client may go on another thread than the message thread: the timer is stopped before
    // anything else, and a pass in progress is waited for. A pass that JUCE's timer queue has taken
    // but not yet begun cannot be: like every juce::Timer (the parameter state's too), this one is
    // only fully safe to destroy on the message thread or under a juce::MessageManagerLock.
    stopTimer();
    const juce::ScopedLock scope (lock);
    jassert (clients.isEmpty());
}

void AudioEventDrain::add (Client& client)
{
    const juce::ScopedLock scope (lock);
    clients.addIfNotAlreadyThere (&client);
}

void AudioEventDrain::remove (Client& client)
{
    const juce::ScopedLock scope (lock);
    clients.removeFirstMatchingValue (&client);
}

void AudioEventDrain::timerCallback()
{
    const juce::ScopedLock scope (lock);

    // By index: a delivery may add or remove clients on this thread (the lock is re-entrant).
    for (int i = 0; i < clients.size(); ++i)
        clients.getUnchecked (i)->deliverPendingEvents();

    // Counted under the lock: once it is released, a destructor waiting on another thread may
    // proceed, and this object must not be touched again.
    passesCompleted.fetch_add (1);
}

} // namespace yelt
