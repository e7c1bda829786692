#include "service/RequesterPool.h"

#include "service/JoinCancelledThread.h"

RequesterPool::~RequesterPool()
{
    shutdown();
    clearSingletonInstance();
}

void RequesterPool::start (std::unique_ptr<ThreadedRequester> requester)
{
    if (requesters.start (requester))
        return;

    // Refused (shutting down) or no thread to be had: the caller still hears back exactly once.
    requester->onFailure (ThreadedRequester::failureText);
}

bool RequesterPool::shutdown()
{
    auto stopping = requesters.close();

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
    requesters.reapFinished();
}

int RequesterPool::getNumOwned() const
{
    return requesters.getNumOwned();
}

int RequesterPool::getNumRunning() const
{
    return requesters.countIf ([] (const ThreadedRequester& r) { return r.isThreadRunning(); });
}
