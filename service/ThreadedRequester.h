#pragma once

#include <juce_core/juce_core.h>

#include "service/BoundedRead.h"
#include "service/ReplyHeadRequest.h"

#include <functional>

/** Receives the reply text of a request, or the failure text. Runs on the requester's thread. */
using RequesterCallback = std::function<void (juce::String)>;

/** One HTTP request to the processing service on a thread of its own.

    The thread first sends a GET of the same URL (the probe, not read, its outcome ignored), then the
    POST proper, and hands the outcome to exactly one of the two callbacks: the whole reply body as
    text (whatever the HTTP status), or failureText when no complete reply arrived. A request that
    only asks whether the service answers (replyHeadIsEnough) succeeds with an empty text as soon
    as a reply head arrives.

    Requesters are started and owned by RequesterPool, which deletes them once their thread has
    ended; a requester never deletes itself, because the framework still touches the thread object
    after run() returns.
*/
class ThreadedRequester final : public juce::Thread
{
public:
    ThreadedRequester (juce::String url, juce::MemoryBlock body, RequesterCallback onSuccess, RequesterCallback onFailure);
    ~ThreadedRequester() override;

    void run() override;

    /** Aborts the request from another thread: the connection is dropped at once and the thread
        ends with onFailure. Safe to call at any time, also before the thread starts or after it ended.
    */
    void cancel();

    /** The text onFailure receives: no reply, or a reply that could not be read whole. */
    static constexpr const char* failureText = "failed to make request";

    /** Account replies are a few hundred bytes; anything larger than this is not a reply of ours. */
    static constexpr int maxReplyBytes = 1024 * 1024;

    /** Curl waits for ever on a silent server unless it is given a time-out. */
    static constexpr int defaultRequestTimeoutMs = 30000;
    static constexpr int probeTimeoutMs = 1000;

    // The request's settings and callbacks.
    // Writer: the creator, before startThread(). Readers: the requester's thread, plain reads (and
    // the pool calls onFailure on the creator's thread when the requester is never started).
    juce::String url;
    juce::MemoryBlock body;
    bool noBody = false;

    /** For a request without body (noBody): any reply head, whatever its status, is the answer.
        The connection is dropped once the head is in and onSuccess receives an empty text; the
        body, however large, endless or slow, is never read. Set it before starting.
    */
    bool replyHeadIsEnough = false;

    RequesterCallback onSuccess;
    RequesterCallback onFailure;

    /** Bounds each stage of the request proper: connecting, waiting for the reply (the connection
        is dropped when less than 100 bytes a second arrive for this long) and reading the body.
        With replyHeadIsEnough it bounds the whole wait for the reply head. Set it before starting;
        tests shorten it.
    */
    int requestTimeoutMs = defaultRequestTimeoutMs;

private:
    void probe();
    bool requestProper (juce::MemoryBlock& reply);

    // Writer: the requester's thread attaches its streams, cancel() aborts them from any thread.
    // Readers: both, each under its own lock.
    yelt::StreamCanceller canceller;
    yelt::ReplyHeadRequest headRequest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThreadedRequester)
};
