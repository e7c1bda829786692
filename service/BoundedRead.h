#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace yelt
{

/** Lets another thread abort a web request that a worker thread is running.

    The worker attaches its stream while it uses it; cancel() drops the stream's connection at once
    (the worker's blocking calls then return) and makes every later attach fail. The stream's error
    state and length are read under the same lock as the cancel, because cancelling tears down
    what they read.
*/
class StreamCanceller
{
public:
    /** False once cancelled: the worker must not start the request then. */
    bool attach (juce::WebInputStream& stream);
    void detach();

    /** Any thread, any time, also before attach or after detach. */
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

    /** Cancelled, or the stream reports an error. */
    bool hasFailed (juce::WebInputStream& stream);
    juce::int64 getTotalLength (juce::WebInputStream& stream);

private:
    // Writer: the worker attaches and detaches its stream, under lock. Readers: cancel() on any
    // thread and the worker's stream calls, under lock.
    std::mutex lock;
    juce::WebInputStream* current = nullptr;

    // Writer: cancel(), any thread, under lock. Readers: attach and hasFailed under lock,
    // isCancelled on any thread, atomic load.
    std::atomic<bool> cancelled { false };
};

/** Cancels a request when its deadline passes, from a thread of its own: a request blocked in
    connecting or waiting for its reply head cannot look at the clock itself.
*/
class DeadlineWatch
{
public:
    DeadlineWatch (StreamCanceller& canceller, int timeoutMs);
    ~DeadlineWatch();

    bool hasExpired() const noexcept { return expired.load(); }

private:
    // Writer: the destructor (the request's thread), under lock. Readers: the watcher thread,
    // under lock.
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;

    // Writer: the watcher thread, once the deadline has passed. Readers: the request's thread,
    // atomic load.
    std::atomic<bool> expired { false };

    // Writer: the constructor, and the destructor joins it. Readers: none.
    std::thread watcher;

    JUCE_DECLARE_NON_COPYABLE (DeadlineWatch)
};

enum class BodyRead
{
    complete,
    tooLarge,  ///< more than the cap announced or arrived
    cutShort,  ///< a stream error, or fewer bytes than announced
    timedOut,  ///< the deadline passed before the last byte
    cancelled
};

/** Reads the body of a connected reply into `body`, at most maxBytes of it, until deadlineMs on
    juce::Time::getMillisecondCounterHiRes()'s scale (a deadline watch cancels the stream then, so
    the canceller stays cancelled afterwards), giving up as soon as the canceller is cancelled.
    Curl hands over a body cut short without complaint, so the stream's error state and the
    announced length are checked at the end. Only `complete` leaves a reply worth using.
*/
BodyRead readBoundedBody (juce::WebInputStream& stream, StreamCanceller& canceller,
                          juce::MemoryBlock& body, size_t maxBytes, double deadlineMs);

} // namespace yelt
