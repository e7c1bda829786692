#include "service/UploadThread.h"

#include "common/SafeFileWriter.h"
#include "service/JoinCancelledThread.h"
#include "service/RecoveryFile.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadReply.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

UploadThread::UploadThread (yelt::UploadTarget& target, const juce::String& name,
                            const juce::MemoryBlock& wav, const juce::String& metadata,
                            yelt::UploadTarget::UploadSource source)
    : juce::Thread ("UploadThread"),
      processor (&target),
      fileName (name),
      metadataJson (metadata),
      uploaded (source),
      request (makeSubmitRequest (name, wav, metadata))
{
    // The upload thread makes weak references to this object when it posts; the shared master
    // is created here, on the message thread, so that it never has to be created there.
    masterReference.getSharedPointer (this);
}

UploadThread::~UploadThread()
{
    // Deleted once the thread has ended (see UploadPool): on the message thread, or at shutdown on
    // the thread that runs it, where no timer callback runs any more.
    masterReference.clear();
    stopTimer();
    jassert (! isThreadRunning() || hasFinished());
}

juce::URL UploadThread::makeSubmitRequest (const juce::String& name, const juce::MemoryBlock& wav,
                                           const juce::String& metadata)
{
    const juce::MemoryBlock metadataBytes (metadata.toRawUTF8(), metadata.getNumBytesAsUTF8());

    return juce::URL (serviceBaseUrl() + "/submit")
        .withDataToUpload ("toprocess", name, wav, "application/x-octet-stream")
        .withDataToUpload ("metadata", name, metadataBytes, "text/plain");
}

void UploadThread::cancel()
{
    signalThreadShouldExit();
    canceller.cancel();
}

bool UploadThread::beginShutdown()
{
    // Set before the stage is looked at: a thread that has just begun its request must already
    // see it at its next message.
    shuttingDown = true;

    if (! moveStage (Stage::beforeRequest, Stage::stopped))
        return false;

    cancel();
    return true;
}

bool UploadThread::cancelAtShutdownBound()
{
    const auto lost = moveStage (Stage::awaitingReply, Stage::stopped);
    cancel();
    return lost;
}

//==============================================================================
void UploadThread::run()
{
    upload();

    request = {};
    finished = true;

    // At shutdown the pool waits for this thread itself.
    if (shuttingDown)
        return;

    juce::MessageManager::callAsync ([]
    {
        if (auto* pool = UploadPool::getInstanceWithoutCreating())
            pool->reapFinished();
    });
}

void UploadThread::upload()
{
    // The progress timer is started and stopped on the message thread, where it runs, so that it
    // never changes state under its own callback.
    const juce::WeakReference<UploadThread> self (this);

    const auto started = ask<bool> ([self] (yelt::UploadTarget& target)
    {
        target.uploadStarted();

        if (auto* upload = self.get())
            upload->startTimer (progressIntervalMs);

        return true;
    }, false);

    // An instance gone before the request gets nothing sent on its behalf, and neither does a
    // shutdown that came first.
    if (! started || ! moveStage (Stage::beforeRequest, Stage::awaitingReply))
        return;

    auto reply = sendRequest();
    request = {}; // the take is on its way; its copy is not needed any more

    // The shutdown's bound has passed: the reply is given up, whatever has come of it.
    if (! moveStage (Stage::awaitingReply, Stage::requestEnded))
        return;

    // Stopped before any message about the reply runs: the queue keeps order. At shutdown no
    // message runs; the timer stops as the upload is deleted.
    if (! shuttingDown)
    {
        juce::MessageManager::callAsync ([self]
        {
            if (auto* upload = self.get())
                upload->stopTimer();
        });
    }

    if (! yelt::upload::isAccepted (reply.status, reply.contentType))
    {
        postFailure (yelt::upload::describeRefusedReply (reply.status, reply.contentType, reply.body));
        return;
    }

    handOver (std::move (reply));
}

UploadThread::Reply UploadThread::sendRequest()
{
    // The same request URL::createInputStream would send, on a stream of our own so that cancel()
    // can reach it.
    juce::WebInputStream stream (request, true);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (numRedirectsToFollow);

    // Curl only gives up on a transfer that stalls; the watch also ends one that merely crawls,
    // including while the reply's head is awaited.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + overallTimeoutMs;
    const yelt::DeadlineWatch watch (canceller, overallTimeoutMs);

    Reply reply;

    if (canceller.attach (stream) && stream.connect (nullptr) && ! canceller.hasFailed (stream))
    {
        const auto status = stream.getStatusCode();
        const auto headers = stream.getResponseHeaders();

        post ([] (yelt::UploadTarget& target) { target.uploadReplyArriving(); });

        if (yelt::readBoundedBody (stream, canceller, reply.body, maxReplyBytes, deadline) == yelt::BodyRead::complete)
        {
            reply.status = status;
            reply.contentType = headers["Content-Type"];
        }
    }

    canceller.detach();
    return reply;
} // the stream, with its copy of the request and of the body, goes here

void UploadThread::handOver (Reply reply)
{
    struct Session { double sampleRate = 0.0; };

    const auto session = ask<Session> ([] (yelt::UploadTarget& target)
    {
        // Before the host has given a rate the take stays at the service's; the instance brings
        // it to the session's rate once there is one.
        const auto rate = target.uploadAccepted();
        return Session { rate > 0.0 ? rate : yelt::upload::replySampleRate };
    }, {});

    if (session.sampleRate <= 0.0)
    {
        recover (reply.body);
        return;
    }

    // Decoding, resampling, the level math and the result file's image happen here, off the
    // message thread and without the instance.
    auto converted = yelt::upload::makePlayableTake (reply.body, session.sampleRate, uploaded.inputRms);

    if (! converted.has_value())
    {
        postFailure (yelt::upload::describeUnreadableResult (reply.status, reply.body));
        return;
    }

    auto image = yelt::upload::makeResultImage (converted->samples, session.sampleRate);
    auto take = std::make_shared<juce::AudioBuffer<float>> (std::move (converted->samples));
    converted.reset();

    using Job = yelt::UploadTarget::ResultFileJob;

    const auto job = ask<std::optional<Job>> ([take, rate = session.sampleRate, capture = uploaded.capture] (yelt::UploadTarget& target)
    {
        return std::optional<Job> (target.installUploadedTake (std::move (*take), rate, capture));
    }, std::nullopt);

    take.reset();

    if (! job.has_value())
    {
        recover (reply.body);
        return;
    }

    reply.body.reset();

    // Written from the upload's own image, never from the instance's take, which a new recording
    // may free at any moment.
    const auto saved = job->file != juce::File() && ! image.isEmpty()
                       && yelt::SafeFileWriter::replaceWithData (job->file, image);
    image.reset();

    post ([written = *job, path = saved ? job->file.getFullPathName() : juce::String(), rate = session.sampleRate] (yelt::UploadTarget& target)
    {
        target.uploadResultSaved (written, path, rate);
    });
}

void UploadThread::recover (const juce::MemoryBlock& body)
{
    // Only a complete accepted reply comes here, also after a cancel at the shutdown's bound: the
    // user may have paid for it.
    yelt::upload::writeRecoveryFile (body, recoveryClock != nullptr ? recoveryClock() : juce::Time::getCurrentTime());
}

void UploadThread::postFailure (const juce::String& text) const
{
    post ([text] (yelt::UploadTarget& target) { target.uploadFailed (text); });
}

//==============================================================================
void UploadThread::post (Step step) const
{
    if (shuttingDown)
        return;

    juce::MessageManager::callAsync ([weak = processor, step = std::move (step)]
    {
        if (auto* p = weak.get())
            step (*p);
    });
}

template <typename Result>
Result UploadThread::ask (std::function<Result (yelt::UploadTarget&)> step, Result ifGone)
{
    // The step and a waiter that gives up both claim the exchange first, so that a step whose
    // answer nobody takes any more never runs: a message queue that runs again after the waiter
    // gave up (a shutdown with the instance still there) must not install what became a
    // recovery file.
    enum Claim { unclaimed, running, abandoned };

    struct Exchange
    {
        juce::WaitableEvent done;
        std::atomic<Claim> claim { unclaimed };
        std::optional<Result> answer;
    };

    // Signals the waiter when the last copy of the message goes, whether it ran or was dropped
    // (a message manager shutting down deletes its queue unrun).
    struct Signal
    {
        explicit Signal (std::shared_ptr<Exchange> e) : exchange (std::move (e)) {}
        ~Signal() { exchange->done.signal(); }

        const std::shared_ptr<Exchange> exchange;
    };

    // No message runs once shutdown has begun.
    if (shuttingDown)
        return ifGone;

    auto exchange = std::make_shared<Exchange>();
    auto signal = std::make_shared<Signal> (exchange);

    juce::MessageManager::callAsync ([weak = processor, step = std::move (step), exchange, signal]
    {
        auto expected = unclaimed;

        if (! exchange->claim.compare_exchange_strong (expected, running))
            return;

        if (auto* p = weak.get())
            exchange->answer = step (*p);
    });

    signal.reset();

    while (! exchange->done.wait (50))
    {
        if (threadShouldExit() || shuttingDown)
        {
            auto expected = unclaimed;

            if (exchange->claim.compare_exchange_strong (expected, abandoned))
                return ifGone;

            // The step is running on the message thread right now: its answer is moments away.
            exchange->done.wait (-1);
            break;
        }
    }

    return exchange->answer.has_value() ? std::move (*exchange->answer) : ifGone;
}

void UploadThread::timerCallback()
{
    auto* target = processor.get();

    if (target == nullptr)
    {
        stopTimer();
        return;
    }

    // A thousandth of the remaining distance per tick: the bar never fills by itself.
    const auto progress = target->getUploadProgress();
    target->uploadProgressed (progress < 1.0f ? progress + (1.0f - progress) * 0.001f : progress);
}

//==============================================================================
UploadPool::~UploadPool()
{
    shutdown();
    clearSingletonInstance();
}

bool UploadPool::start (std::unique_ptr<UploadThread> upload)
{
    return uploads.start (upload);
}

bool UploadPool::shutdown (int timeoutMs)
{
    auto stopping = uploads.close();

    const auto started = juce::Time::getMillisecondCounter();
    const auto elapsed = [started] { return (int) (juce::Time::getMillisecondCounter() - started); };

    // Those not yet sent are cancelled first and end within moments.
    std::vector<UploadThread*> requested;

    for (auto& upload : stopping)
    {
        if (upload->beginShutdown())
            yelt::joinCancelledThread (*upload, started);
        else
            requested.push_back (upload.get());
    }

    // The others may finish, keeping their replies as recovery files, within the bound counted
    // from the start.
    for (auto* upload : requested)
        upload->waitForThreadToExit (juce::jmax (0, timeoutMs - elapsed()));

    const auto waited = elapsed();
    const auto cancelledAt = juce::Time::getMillisecondCounter();
    auto allKept = true;

    for (auto* upload : requested)
    {
        if (upload->hasFinished() || ! upload->cancelAtShutdownBound())
            continue;

        // Nobody else can be told: no message runs, and the host goes on without the plug-in.
        allKept = false;
        std::fprintf (stderr, "Yelt: shutdown waited %d ms for an upload's reply; the upload is cancelled and "
                              "its reply lost, although it may have been charged\n", waited);
        std::fflush (stderr);
    }

    // No upload thread may outlive the shutdown: the host may unload this code once it returns.
    for (auto* upload : requested)
        yelt::joinCancelledThread (*upload, cancelledAt);

    return allKept;
}

void UploadPool::reapFinished()
{
    uploads.reapFinished();
}

bool UploadPool::isUploadingFor (const yelt::UploadTarget& target) const
{
    return uploads.anyOf ([&target] (const UploadThread& u)
    {
        return u.processor.get() == &target && ! u.hasFinished();
    });
}

void UploadPool::endProcessingUnlessUploading (yelt::UploadTarget& target) const
{
    if (! isUploadingFor (target))
        target.processingEndedWithoutUpload();
}

int UploadPool::getNumOwned() const
{
    return uploads.getNumOwned();
}
