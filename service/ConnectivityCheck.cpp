#include "service/ConnectivityCheck.h"

#include "service/RequesterPool.h"
#include "service/ServiceEndpoints.h"

namespace yelt
{

void ConnectivityCheck::sendRequest (int timeoutMs, std::function<void (Outcome)> onOutcome)
{
    auto requester = std::make_unique<ThreadedRequester> (
        serviceBaseUrl(),
        juce::MemoryBlock(),
        [onOutcome] (juce::String) { onOutcome ({ true, {} }); },
        [onOutcome] (juce::String text) { onOutcome ({ false, text }); });

    // Any reply at all means the service is there: its status and body, which may be large or
    // slow, are never read.
    requester->noBody = true;
    requester->replyHeadIsEnough = true;

    if (timeoutMs > 0)
        requester->requestTimeoutMs = timeoutMs;

    RequesterPool::getInstance()->start (std::move (requester));
}

} // namespace yelt
