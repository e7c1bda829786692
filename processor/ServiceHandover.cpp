// The processor's side of the service client: the connectivity check and the install of a converted
// take that an upload brought back. Both run their processor steps on the message thread.

#include "processor/PluginProcessor.h"

#include "service/RequesterPool.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadReply.h"

void AudioPluginAudioProcessor::checkInternetConnectionAndSetupBrowser (ConnectivityOkCallback onSuccess,
                                                                        ConnectivityFailedCallback onFailure,
                                                                        bool forLoginUi)
{
    runConnectivityCheck (std::move (onSuccess), std::move (onFailure),
                          forLoginUi ? CheckCaller::loginUi : CheckCaller::mainUi);
}

void AudioPluginAudioProcessor::checkConnectionAfterFailedUpload()
{
    runConnectivityCheck ({}, {}, CheckCaller::afterFailedUpload);
}

void AudioPluginAudioProcessor::runConnectivityCheck (ConnectivityOkCallback onSuccess,
                                                      ConnectivityFailedCallback onFailure,
                                                      CheckCaller caller)
{
    // Posted before the request starts: the queue keeps order, so this check's "Loading..." always
    // comes before its outcome.
    if (caller != CheckCaller::loginUi && editorRef.load() != nullptr)
    {
        postToMessageThread ([] (AudioPluginAudioProcessor& processor)
        {
            if (auto* editor = processor.editorRef.load())
                editor->connectivityCheckStarted();
        });
    }

    // The hand-overs run on the request's thread. They only post; the posted steps set
    // internetConnected and everything else only while the processor still exists.
    const juce::WeakReference<AudioPluginAudioProcessor> weakThis (this);

    auto requester = std::make_unique<ThreadedRequester> (
        serviceBaseUrl(),
        juce::MemoryBlock(),
        [weakThis, onSuccess, caller] (juce::String)
        {
            juce::MessageManager::callAsync ([weakThis, onSuccess, caller]
            {
                if (auto* processor = weakThis.get())
                    processor->connectivityCheckSucceeded (onSuccess, caller);
            });
        },
        [weakThis, onFailure, caller] (juce::String text)
        {
            juce::MessageManager::callAsync ([weakThis, onFailure, caller, text]
            {
                if (auto* processor = weakThis.get())
                    processor->connectivityCheckFailed (onFailure, caller, text);
            });
        });

    // Any reply at all means the service is there: its status and body, which may be large or
    // slow, are never read.
    requester->noBody = true;
    requester->replyHeadIsEnough = true;

    if (connectivityCheckTimeoutMs > 0)
        requester->requestTimeoutMs = connectivityCheckTimeoutMs;

    RequesterPool::getInstance()->start (std::move (requester));
}

void AudioPluginAudioProcessor::connectivityCheckSucceeded (const ConnectivityOkCallback& onSuccess, CheckCaller caller)
{
    internetConnected = true;

    auto* editor = editorRef.load();

    // The callbacks belong to an editor; with none open, nobody is left to hear the outcome.
    if (editor == nullptr)
        return;

    if (caller != CheckCaller::loginUi)
    {
        // Log Out keeps the processor's token but unloads the account: a check that was on its way
        // loads no page with that token into the login form's window, and polls no account.
        if (editor->isLoggedIn() && ! editor->isVoiceLibraryLoaded())
        {
            editor->loadVoiceLibrary (accessToken);
            editor->doUpdateAccountInfo (true);
        }

        if (caller == CheckCaller::afterFailedUpload)
        {
            // The upload's failure text stays readable; only the offline text is outdated now.
            if (statusMessage == offlineText)
                statusMessage = {};

            editor->voiceLibraryButtonReady (! isProcessing.load());
        }
        else
        {
            statusMessage = {};
        }

        editor->statusChanged();
    }

    if (onSuccess == nullptr)
        return;

    if (caller == CheckCaller::loginUi)
    {
        // Runs after onSuccess has returned.
        postToMessageThread ([] (AudioPluginAudioProcessor& processor)
        {
            if (auto* openEditor = processor.editorRef.load())
                openEditor->loginPagesLoaded();
        });
    }

    onSuccess();
}

void AudioPluginAudioProcessor::connectivityCheckFailed (const ConnectivityFailedCallback& onFailure,
                                                         CheckCaller caller, const juce::String& text)
{
    internetConnected = false;

    auto* editor = editorRef.load();

    if (editor == nullptr)
        return;

    if (caller != CheckCaller::loginUi)
    {
        statusMessage = offlineText;
        editor->connectivityCheckFailed();
    }

    if (onFailure != nullptr)
        onFailure (text);
}

//==============================================================================
AudioPluginAudioProcessor::ResultFileJob AudioPluginAudioProcessor::installUploadResult (juce::AudioBuffer<float> converted, double rate,
                                                                                       juce::uint64 uploadedCapture)
{
    ResultFileJob job;

    // The check, the install and the flags are one step against a state reload on the host's thread.
    const juce::ScopedLock lock (takeStateLock);

    if (uploadedCapture != captureGeneration.load())
    {
        // Installed, it would play the old take's conversion against the new take; the user paid
        // for it, so it is kept as a file.
        isProcessing = false;
        job.file = prepareTakeFile (true);
        return job;
    }

    installConvertedTake (std::move (converted), rate);

    job.installed = true;
    job.take = ++convertedTakeGeneration;

    prevProc = true;
    muteProcessed = true;
    isProcessing = false;

    // Until this take's own file is written, no file is offered as its result.
    processedRecordingFilePath = {};
    job.file = prepareTakeFile (true);
    return job;
}

void AudioPluginAudioProcessor::newerTakeResultSaved (const juce::String& path)
{
    statusMessage = path.isNotEmpty() ? newerTakeResultSavedText + juce::File (path).getFileName()
                                      : juce::String (resultNotSavedText);

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}

void AudioPluginAudioProcessor::resultFileSaved (juce::uint64 take, const juce::String& path, double rate)
{
    {
        const juce::ScopedLock lock (takeStateLock);

        if (take != convertedTakeGeneration.load())
            return;

        processedRecordingFilePath = path;

        if (path.isNotEmpty())
            resultFileRate = rate;
    }

    if (path.isEmpty())
        statusMessage = resultNotSavedText;

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}
