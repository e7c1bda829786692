#pragma once

#include "service/BoundedRead.h"
#include "service/ThreadOwner.h"
#include "service/UploadTarget.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Carries one press of Process to the service and back: posts the take's WAV image and its
    settings as one multipart request to serviceBaseUrl() + "/submit", reports progress to the
    plug-in instance it was started for (a yelt::UploadTarget), and turns the reply into the
    installed converted take and its result file, or into one status text.

    The thread never touches the instance. Everything it changes there happens in messages on the
    message thread, each of which does nothing once the instance is gone; where the thread needs an
    answer (is the instance still there, at which rate does it run, where does the result go) it
    waits for such a message. A good reply whose instance has gone becomes a recovery file.

    The reply is bounded: at most maxReplyBytes, all of it within overallTimeoutMs (besides curl's
    own 120 s stall bound), and cancel() aborts it at any time. A reply that is too large, cut
    short, late or cancelled counts as no reply.

    At JUCE's shutdown no message runs any more (beginShutdown): from then on the thread neither
    posts nor waits for an answer, and a good reply becomes a recovery file, never installed.

    Uploads are owned by UploadPool, which starts them and deletes them once their thread has
    ended: on the message thread, or at shutdown on the thread that runs it.
*/
class UploadThread final : public juce::Thread,
                           private juce::Timer
{
public:
    /** For the plug-in instance `target`, message thread. `source` is what the image was rendered
        from (the instance's renderUploadTake).
    */
    UploadThread (yelt::UploadTarget& target, const juce::String& fileName,
                  const juce::MemoryBlock& wavData, const juce::String& metadataJson,
                  yelt::UploadTarget::UploadSource source);
    ~UploadThread() override;

    void run() override;

    /** Aborts the upload from any thread: the connection is dropped and the thread ends as if no
        reply had come. Safe at any time.
    */
    void cancel();

    /** run() has returned (the thread is about to end or has ended). */
    bool hasFinished() const noexcept { return finished.load(); }

    /** JUCE is shutting down (any thread, before cancelAtShutdownBound): the message thread runs
        nothing more. An upload that has not begun its request is cancelled, and sends nothing:
        true then. One whose request has begun goes on without the message thread: it posts
        nothing, waits for no answer, and keeps a good reply as a recovery file.
    */
    bool beginShutdown();

    /** The shutdown's wait is over: cancels the upload. True when its request was still awaiting
        its reply, which is then lost (it may have been charged all the same).
    */
    bool cancelAtShutdownBound();

    /** The submit request as the framework sends it: a multipart form of the WAV part
        ("toprocess", "application/x-octet-stream") and the metadata part ("metadata",
        "text/plain"), both with this file name.
    */
    static juce::URL makeSubmitRequest (const juce::String& fileName, const juce::MemoryBlock& wav,
                                        const juce::String& metadataJson);

    static constexpr int connectionTimeoutMs = 120000;
    static constexpr int numRedirectsToFollow = 5;
    static constexpr int progressIntervalMs = 8;
    static constexpr int defaultOverallTimeoutMs = 10 * 60 * 1000;
    static constexpr size_t defaultMaxReplyBytes = 128 * 1024 * 1024;

    // Bounds of the reply, and the clock naming recovery files; tests change them.
    // Writer: the creator, before startThread(). Readers: the upload thread, plain reads.
    int overallTimeoutMs = defaultOverallTimeoutMs;
    size_t maxReplyBytes = defaultMaxReplyBytes;
    std::function<juce::Time()> recoveryClock { [] { return juce::Time::getCurrentTime(); } };

    /** The plug-in instance the take belongs to; null once it has gone.
        Writer: the constructor (message thread). Readers: the upload thread only copies it into its
        messages; it is dereferenced on the message thread alone.
    */
    const juce::WeakReference<yelt::UploadTarget> processor;

    // Writer: the constructor. Readers: any thread (constant).
    const juce::String fileName;
    const juce::String metadataJson;

    /** The captureGeneration the take was rendered from, read with the render itself (a take may
        begin between the render and this upload's construction); a result is installed only over
        that take. The converted take is matched to the rendered take's level, also when a newer
        take is there by the time the reply comes and the result is only saved.
        Writer: the constructor. Readers: the upload thread (constant).
    */
    const yelt::UploadTarget::UploadSource uploaded;

private:
    struct Reply
    {
        int status = 0; ///< 0: no complete reply
        juce::String contentType;
        juce::MemoryBlock body;
    };

    void upload();
    Reply sendRequest();
    void handOver (Reply reply);
    void recover (const juce::MemoryBlock& body);

    using Step = std::function<void (yelt::UploadTarget&)>;

    /** Runs step on the message thread if the instance still exists then; nothing once shutdown
        has begun.
    */
    void post (Step step) const;

    /** Runs step on the message thread and waits for its answer; ifGone when the instance has gone,
        the message was dropped, this thread was asked to stop, or shutdown has begun. A step whose
        asker has given up never runs.
    */
    template <typename Result>
    Result ask (std::function<Result (yelt::UploadTarget&)> step, Result ifGone);

    void postFailure (const juce::String& text) const;

    /** Message thread: started and stopped by messages, stopped for good once the instance is gone. */
    void timerCallback() override;

    /** The submit request, holding the upload's own copy of the take.
        Writer: the constructor (the caller's thread), then the upload thread, which releases it once
        sent. Readers: the upload thread only.
    */
    juce::URL request;

    // Writer: the upload thread attaches its stream, cancel() aborts it from any thread. Readers:
    // both, under the canceller's own lock.
    yelt::StreamCanceller canceller;

    // Writer: the upload thread, as run() returns. Readers: any thread (the pool), atomic load.
    std::atomic<bool> finished { false };

    /** Where the request is. The upload thread moves it from beforeRequest to awaitingReply as it
        sends, and on to requestEnded once the reply is read or has failed; the shutdown moves it to
        stopped from beforeRequest (nothing is sent) or awaitingReply (the reply is lost). Both move
        it with a compare-and-swap, so exactly one of them decides.
        Writer: the upload thread and the shutdown's thread, compare-and-swap. Readers: the same two.
    */
    enum class Stage { beforeRequest, awaitingReply, requestEnded, stopped };
    std::atomic<Stage> stage { Stage::beforeRequest };

    /** False when the other side has moved the stage first. */
    bool moveStage (Stage from, Stage to) { return stage.compare_exchange_strong (from, to); }

    /** No message would run any more.
        Writer: beginShutdown, once (any thread). Readers: the upload thread, atomic load before each
        message it would post or wait for.
    */
    std::atomic<bool> shuttingDown { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (UploadThread)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UploadThread)
};

//==============================================================================
/** Owns the running uploads (yelt::ThreadOwner), so that none has to delete itself from its own
    thread.

    Finished uploads are deleted on the message thread (each upload asks for that as it ends, and
    every start does it too), after their thread and timer have stopped. The process-wide instance
    is deleted when JUCE shuts down (shutdown()).
*/
class UploadPool final : private juce::DeletedAtShutdown
{
public:
    UploadPool() = default;
    ~UploadPool() override;

    /** Takes the upload over and starts its thread (message thread). False, with nothing sent, after
        shutdown().
    */
    bool start (std::unique_ptr<UploadThread> upload);

    /** JUCE's shutdown, on whichever thread runs it (in a plug-in host the one that frees the last
        instance, after JUCE's message thread has stopped; in the Standalone the main thread after
        its message loop), with no message delivered meanwhile. Refuses new uploads from then on.

        An upload that has not begun its request is cancelled at once. Those whose request has begun
        may finish within timeoutMs, counted from the start, and keep a good reply as a recovery
        file; then whatever still runs is cancelled, a lost reply is reported on standard error with
        the time waited, and every upload thread is waited for until it has ended (one still running
        a second after its cancel is named there too). True when no reply was lost.
    */
    bool shutdown (int timeoutMs = shutdownTimeoutMs);

    /** Deletes the uploads whose run has ended (message thread). */
    void reapFinished();

    /** An upload for this plug-in instance is under way (message thread). */
    bool isUploadingFor (const yelt::UploadTarget& target) const;

    /** Ends the instance's processing state when none of its uploads is under way (message
        thread): a Process click whose window closed during its connectivity check never hears the
        outcome, and would leave Process disabled for good.
    */
    void endProcessingUnlessUploading (yelt::UploadTarget& target) const;

    int getNumOwned() const;

    static constexpr int shutdownTimeoutMs = 5000;

    JUCE_DECLARE_SINGLETON_INLINE (UploadPool, false)

private:
    // An upload's run has ended once run() has returned, or its thread is not running at all.
    yelt::ThreadOwner<UploadThread> uploads { [] (const UploadThread& u) { return u.hasFinished() || ! u.isThreadRunning(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UploadPool)
};
