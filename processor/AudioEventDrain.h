#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

namespace yelt
{

/** One message-thread timer that collects what every processor's audio thread recorded.

    The audio thread cannot post a message itself: posting allocates and takes the message queue's
    lock. It records its events in a preallocated queue instead, and this timer has each registered
    processor deliver them. One timer serves all instances in the process (held through a
    juce::SharedResourcePointer), so an idle host with many instances pays one callback per period,
    which looks at one atomic counter per instance, instead of one timer per instance.

    Clients add themselves when constructed and remove themselves first thing when destroyed; both
    may happen on any thread. The list is guarded by a lock that a pass holds while it delivers, so
    removing a client waits for a pass that is delivering to it, and no pass reaches a client once
    it is removed. A client must not be destroyed by its own delivery.
*/
class AudioEventDrain final : private juce::Timer
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;

        /** Runs on the message thread: hand over everything recorded so far. */
        virtual void deliverPendingEvents() = 0;
    };

    /** Period of the drain. The waveform view repaints every 16 ms, so a recording start or stop
        reaches the window within a frame.
    */
    static constexpr int periodMs = 10;

    AudioEventDrain();
    ~AudioEventDrain() override;

    void add (Client& client);
    void remove (Client& client);

    /** Passes finished so far. A pass that finishes after a call started after it, so it delivered
        everything recorded before the call.
    */
    juce::uint64 getNumPassesCompleted() const noexcept { return passesCompleted.load(); }

private:
    void timerCallback() override;

    juce::CriticalSection lock;
    juce::Array<Client*> clients; // guarded by lock
    std::atomic<juce::uint64> passesCompleted { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioEventDrain)
};

} // namespace yelt
