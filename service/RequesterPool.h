#pragma once

#include "service/ThreadOwner.h"
#include "service/ThreadedRequester.h"

#include <juce_events/juce_events.h>

#include <memory>

/** Owns the running requesters (yelt::ThreadOwner), so that none has to delete itself from its own
    thread.

    Finished requesters are deleted whenever a new one starts. The process-wide instance is deleted
    when JUCE shuts down (the last plug-in instance going away, the module unloading or the
    Standalone app quitting); it then cancels what still runs and waits until every request thread
    has ended, so none is left running code of an unloaded module.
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

    /** Cancels every running requester at once (each still calls its onFailure once, on its own
        thread) and waits until every thread has ended; one still running a second after its cancel
        is named on standard error (yelt::joinCancelledThread). New requests are refused from then
        on. Any thread: JUCE's shutdown runs it on the host's thread that frees the last instance.
        Returns true when every thread ended within that second.
    */
    bool shutdown();

    /** Deletes the requesters whose thread has ended. */
    void reapFinished();

    /** Requesters started and not yet deleted, and those of them whose thread still runs. */
    int getNumOwned() const;
    int getNumRunning() const;

    JUCE_DECLARE_SINGLETON_INLINE (RequesterPool, false)

private:
    // A requester's run has ended once its thread has: its one callback has returned.
    yelt::ThreadOwner<ThreadedRequester> requesters { [] (const ThreadedRequester& r) { return ! r.isThreadRunning(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RequesterPool)
};
