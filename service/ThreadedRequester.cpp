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

    juce::MemoryBlock reply;

    if (requestProper (reply))
        onSuccess (reply.toString());
    else
        onFailure (failureText);
}

void ThreadedRequester::cancel()
{
    signalThreadShouldExit();

    const std::scoped_lock lock (streamLock);
    cancelled = true;

    if (currentStream != nullptr)
        currentStream->cancel();
}

void ThreadedRequester::probe()
{
    // The probe's outcome is deliberately ignored: it only warms up the route to the service.
    juce::WebInputStream stream (juce::URL (url), false);
    stream.withConnectionTimeout (probeTimeoutMs).withNumRedirectsToFollow (0);

    if (openStream (stream))
        stream.connect (nullptr);

    closeStream();
}

bool ThreadedRequester::requestProper (juce::MemoryBlock& reply)
{
    // A POST also without body: the framework then announces a length of 0. An empty body goes
    // out the same way (and JUCE's MemoryBlock assignment is undefined for an empty block).
    const auto sendsBody = ! noBody && ! body.isEmpty();
    const auto target = sendsBody ? juce::URL (url).withPOSTData (body) : juce::URL (url);
    juce::WebInputStream stream (target, true);
    stream.withConnectionTimeout (requestTimeoutMs);

    const auto received = openStream (stream)
                          && stream.connect (nullptr)
                          && ! streamFailed (stream)
                          && readWholeReply (stream, reply);
    closeStream();
    return received;
}

bool ThreadedRequester::readWholeReply (juce::WebInputStream& stream, juce::MemoryBlock& reply)
{
    juce::int64 announcedLength = -1;

    {
        const std::scoped_lock lock (streamLock);
        announcedLength = stream.getTotalLength();
    }

    if (announcedLength > maxReplyBytes)
        return false;

    // Curl only drops a connection that stalls; a body trickled just fast enough could take hours.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + requestTimeoutMs;

    juce::MemoryOutputStream received (reply, false);

    // Small reads, so the deadline and cancel() are looked at often even on a slow trickle.
    char buffer[1024];

    for (;;)
    {
        if (threadShouldExit() || juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        const auto numRead = stream.read (buffer, (int) sizeof (buffer));

        if (numRead <= 0)
            break;

        if (received.getDataSize() + (size_t) numRead > (size_t) maxReplyBytes)
            return false;

        received.write (buffer, (size_t) numRead);
    }

    received.flush();

    // Curl hands over a body cut short without complaint: only its error state and the announced
    // length tell a truncated reply from a whole one.
    if (streamFailed (stream))
        return false;

    return announcedLength < 0 || (juce::int64) received.getDataSize() == announcedLength;
}

bool ThreadedRequester::openStream (juce::WebInputStream& stream)
{
    const std::scoped_lock lock (streamLock);

    if (cancelled)
        return false;

    currentStream = &stream;
    return true;
}

void ThreadedRequester::closeStream()
{
    const std::scoped_lock lock (streamLock);
    currentStream = nullptr;
}

bool ThreadedRequester::streamFailed (juce::WebInputStream& stream)
{
    // isError() reads state that cancel() clears from another thread: both go through streamLock.
    const std::scoped_lock lock (streamLock);
    return cancelled || stream.isError();
}
