#pragma once

#include "service/ThreadedRequester.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <vector>

/** Owns the running requesters, so that none has to delete itself from its own thread.

    Finished requesters are deleted whenever a new one starts. The process-wide instance is deleted
    when JUCE shuts down (the last plug-in instance going away, the module unloading or the
    Standalone app quitting); it then cancels what still runs and waits a bounded time, so no
    request thread is left running code of an unloaded module.
*/
class RequesterPool final : private juce::DeletedAtShutdown
{
public:
    RequesterPool() = default;
    ~RequesterPool() override;

    /** Takes the requester over and starts its thread. After shutdown() it is not started: its
        onFailure runs at once, on the calling thread.
    */
    void start (std::unique_ptr<ThreadedRequester> requester);

    /** Cancels every running requester (each still calls its onFailure once) and waits for their
        threads, at most timeoutMs in all. New requests are refused from then on. Returns true when
        every thread ended in time.
    */
    bool shutdown (int timeoutMs = shutdownTimeoutMs);

    /** Deletes the requesters whose thread has ended. */
    void reapFinished();

    /** Requesters started and not yet deleted, and those of them whose thread still runs. */
    int getNumOwned() const;
    int getNumRunning() const;

    /** A cancelled request ends within about a second: curl looks at its sockets that often. */
    static constexpr int shutdownTimeoutMs = 5000;

    JUCE_DECLARE_SINGLETON_INLINE (RequesterPool, false)

private:
    void reapFinishedLocked();

    mutable std::mutex lock;
    std::vector<std::unique_ptr<ThreadedRequester>> requesters;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RequesterPool)
};
