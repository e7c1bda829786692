#include "service/RequesterPool.h"

#include "service/JoinCancelledThread.h"

#include <algorithm>

RequesterPool::~RequesterPool()
{
    shutdown();
    clearSingletonInstance();
}

void RequesterPool::start (std::unique_ptr<ThreadedRequester> requester)
{
    jassert (requester != nullptr);

    {
        const std::scoped_lock scoped (lock);
        reapFinishedLocked();

        if (! closed && requester->startThread())
        {
            requesters.push_back (std::move (requester));
            return;
        }
    }

    // Refused (shutting down) or no thread to be had: the caller still hears back exactly once.
    requester->onFailure (ThreadedRequester::failureText);
}

bool RequesterPool::shutdown()
{
    std::vector<std::unique_ptr<ThreadedRequester>> stopping;

    {
        // The lock is not held while waiting: a callback may start another request meanwhile,
        // which is then refused rather than deadlocking.
        const std::scoped_lock scoped (lock);
        closed = true;
        stopping.swap (requesters);
    }

    for (auto& requester : stopping)
        requester->cancel();

    const auto cancelledAt = juce::Time::getMillisecondCounter();
    auto allPrompt = true;

    // Every thread is waited for: once JUCE's shutdown returns, the host may unload this code.
    for (auto& requester : stopping)
        allPrompt = yelt::joinCancelledThread (*requester, cancelledAt) && allPrompt;

    return allPrompt;
}

void RequesterPool::reapFinished()
{
    const std::scoped_lock scoped (lock);
    reapFinishedLocked();
}

void RequesterPool::reapFinishedLocked()
{
    requesters.erase (std::remove_if (requesters.begin(), requesters.end(),
                                      [] (const auto& r) { return ! r->isThreadRunning(); }),
                      requesters.end());
}

int RequesterPool::getNumOwned() const
{
    const std::scoped_lock scoped (lock);
    return (int) requesters.size();
}

int RequesterPool::getNumRunning() const
{
    const std::scoped_lock scoped (lock);
    return (int) std::count_if (requesters.begin(), requesters.end(),
                                [] (const auto& r) { return r->isThreadRunning(); });
}
