#include "service/ThreadedRequester.h"

ThreadedRequester::ThreadedRequester (juce::String urlToRequest,
                                      juce::MemoryBlock bodyToSend,
                                      RequesterCallback successCallback,
                                      RequesterCallback failureCallback)
    : juce::Thread ("ThreadedRequester"),
      url (std::move (urlToRequest)),
      body (std::move (bodyToSend)),
      onSuccess (std::move (successCallback)),
      onFailure (std::move (failureCallback))
{
    jassert (onSuccess != nullptr && onFailure != nullptr);
}

ThreadedRequester::~ThreadedRequester()
{
    // The owner deletes a requester only once its thread has ended (see RequesterPool).
    jassert (! isThreadRunning());
}

void ThreadedRequester::run()
{
    probe();

    if (replyHeadIsEnough)
    {
        jassert (noBody);

        if (headRequest.send (url, requestTimeoutMs))
            onSuccess ({});
        else
            onFailure (failureText);

        return;
    }

    juce::MemoryBlock reply;

    if (requestProper (reply))
        onSuccess (reply.toString());
    else
        onFailure (failureText);
}

void ThreadedRequester::cancel()
{
    signalThreadShouldExit();
    canceller.cancel();
    headRequest.cancel();
}

void ThreadedRequester::probe()
{
    // The probe's outcome is deliberately ignored: it only warms up the route to the service.
    juce::WebInputStream stream (juce::URL (url), false);
    stream.withConnectionTimeout (probeTimeoutMs).withNumRedirectsToFollow (0);

    if (canceller.attach (stream))
        stream.connect (nullptr);

    canceller.detach();
}

bool ThreadedRequester::requestProper (juce::MemoryBlock& reply)
{
    // A POST also without body: the framework then announces a length of 0. An empty body goes
    // out the same way (and JUCE's MemoryBlock assignment is undefined for an empty block).
    const auto sendsBody = ! noBody && ! body.isEmpty();
    const auto target = sendsBody ? juce::URL (url).withPOSTData (body) : juce::URL (url);
    juce::WebInputStream stream (target, true);
    stream.withConnectionTimeout (requestTimeoutMs);

    // Curl only drops a connection that stalls; a body trickled just fast enough could take hours,
    // so reading the body has a deadline of its own.
    const auto received = canceller.attach (stream)
                          && stream.connect (nullptr)
                          && ! canceller.hasFailed (stream)
                          && yelt::readBoundedBody (stream, canceller, reply, (size_t) maxReplyBytes,
                                                    juce::Time::getMillisecondCounterHiRes() + requestTimeoutMs)
                                 == yelt::BodyRead::complete;
    canceller.detach();
    return received;
}
