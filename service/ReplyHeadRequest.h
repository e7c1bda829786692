#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace yelt
{

/** The POST without body that JUCE's curl client sends for an address (the same method, headers and
    user agent, so the service cannot tell the two apart), waiting only for the reply head: the
    status line and the headers. The connection is dropped as soon as the head is complete, so a
    body that is large, endless or stalled neither delays the answer nor keeps the thread.

    JUCE's WebInputStream cannot stop there: on Linux its connect() returns only once the first body
    byte has arrived or the reply has ended, so a service whose body stalls would hold it until its
    time-out.
*/
class ReplyHeadRequest
{
public:
    ReplyHeadRequest() = default;

    /** Blocks the calling thread until a complete reply head has arrived, whatever its status
        (true), or until the request failed, timeoutMs passed or cancel() was called (false).
    */
    bool send (const juce::String& url, int timeoutMs);

    /** Any thread, any time: a running send() returns at once, and a later one fails at once. */
    void cancel();

private:
    // Writer: cancel(), any thread. Readers: send() on its own thread, atomic load.
    std::atomic<bool> cancelled { false };

    // The curl multi handle (CURLM*) of the running send(), so that cancel() can wake its wait.
    // Writer: send(), setting and clearing it under lock. Readers: cancel() on any thread, under lock.
    std::mutex lock;
    void* waiting = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ReplyHeadRequest)
};

} // namespace yelt
