#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace yelt
{

/** Owns the worker threads (juce::Thread objects) started through it, so that none has to delete
    itself from its own thread: the framework still touches a thread object after run() returns.

    A worker whose run has ended, by the rule its pool gives (runEnded), is deleted by
    reapFinished() and before each start, once its thread has exited; one whose thread has not
    exited a second later stays owned, so that the next reap or the pool's shutdown waits for it.
    close() refuses new workers from then on and hands every owned one to the pool, whose shutdown
    rule stops them. Any thread.
*/
template <typename Worker>
class ThreadOwner
{
public:
    /** True once the worker's run has ended (its thread may still be exiting). */
    using RunEnded = bool (*) (const Worker&);

    explicit ThreadOwner (RunEnded runEndedRule) : runEnded (runEndedRule) {}

    /** The pool's shutdown has taken every worker (close()) and waited for it. */
    ~ThreadOwner() { jassert (workers.empty()); }

    /** Takes the worker over and starts its thread; `worker` is empty then. False, with `worker`
        left to the caller, after close() or when no thread could be had.
    */
    bool start (std::unique_ptr<Worker>& worker)
    {
        jassert (worker != nullptr);
        reapFinished();

        const std::scoped_lock scoped (lock);

        if (closed || ! worker->startThread())
            return false;

        workers.push_back (std::move (worker));
        return true;
    }

    /** Refuses new workers from now on and hands over every owned one. The lock is not held while
        the pool stops them: a worker's callback that starts another meanwhile is refused rather
        than deadlocking.
    */
    std::vector<std::unique_ptr<Worker>> close()
    {
        const std::scoped_lock scoped (lock);
        closed = true;
        return std::exchange (workers, {});
    }

    /** Deletes the workers whose run has ended, outside the lock (deleting waits for the thread). */
    void reapFinished()
    {
        std::vector<std::unique_ptr<Worker>> ended;

        {
            const std::scoped_lock scoped (lock);
            auto firstEnded = std::stable_partition (workers.begin(), workers.end(),
                                                     [this] (const auto& w) { return ! runEnded (*w); });
            std::move (firstEnded, workers.end(), std::back_inserter (ended));
            workers.erase (firstEnded, workers.end());
        }

        for (auto& worker : ended)
        {
            if (! worker->waitForThreadToExit (exitWaitMs))
            {
                const std::scoped_lock scoped (lock);
                workers.push_back (std::move (worker));
            }
        }
    }

    int getNumOwned() const
    {
        const std::scoped_lock scoped (lock);
        return (int) workers.size();
    }

    template <typename Predicate>
    int countIf (Predicate predicate) const
    {
        const std::scoped_lock scoped (lock);
        return (int) std::count_if (workers.begin(), workers.end(), [&] (const auto& w) { return predicate (*w); });
    }

    template <typename Predicate>
    bool anyOf (Predicate predicate) const
    {
        const std::scoped_lock scoped (lock);
        return std::any_of (workers.begin(), workers.end(), [&] (const auto& w) { return predicate (*w); });
    }

    /** How long a reap waits for an ended run's thread to exit before leaving it owned. */
    static constexpr int exitWaitMs = 1000;

private:
    const RunEnded runEnded;

    // Writer: start, reapFinished and close, on any thread, under lock. Readers: under lock.
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Worker>> workers;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (ThreadOwner)
};

} // namespace yelt
