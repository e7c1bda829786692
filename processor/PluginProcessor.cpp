#include "processor/PluginProcessor.h"

#include "processor/HostInfo.h"
#include "processor/Parameters.h"
#include "service/ConnectivityCheck.h"
#include "service/ServiceEndpoints.h"

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "YeltParameters", yelt::parameters::createParameterLayout())
{
    recordBuffer.clear();
    recordBufferLen = 0;
    wasPlaying = false;

    // The saved state's root is "savedParams"; the parameter state rebuilds its children under it.
    parameterState.state = juce::ValueTree ("savedParams");

    formatManager.registerBasicFormats();

    hostIsProTools = yelt::HostInfo::getHostType() == juce::PluginHostType::AvidProTools;

    // Messages posted from other threads hold weak references; the shared master is made here, once,
    // rather than by whichever thread posts first.
    masterReference.getSharedPointer (this);

    eventDrain->add (*this);
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // First of all: a drain in progress finishes before this goes on, and none reaches this
    // processor afterwards. Events still queued are dropped.
    eventDrain->remove (*this);

    // Messages still queued find the processor gone and do nothing.
    masterReference.clear();
    detachUploads();

    recordBufferLen = 0;
    recordData = false;
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return "Yelt";
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedSampleRate = sampleRate;
    preparedSessionRate = sampleRate;
    hostIsProTools = yelt::HostInfo::getHostType() == juce::PluginHostType::AvidProTools;

    // Before the buffers are used at the new rate.
    bringHeldAudioToRate (sampleRate);

    prepareToPlayForARA (sampleRate, samplesPerBlock,
                         getMainBusNumOutputChannels(), getProcessingPrecision());
}

void AudioPluginAudioProcessor::releaseResources()
{
    releaseResourcesForARA();

    if (! isBoundToARA())
    {
        const juce::ScopedLock lock (getCallbackLock());
        endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd::hostStopped);
    }
}

void AudioPluginAudioProcessor::reset()
{
    // The callback lock makes this thread and the audio thread take turns as the event queue's writer.
    const juce::ScopedLock lock (getCallbackLock());
    endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd::hostStopped);
}

//==============================================================================
juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    // The host owns the window; the processor keeps only its hooks, which the window clears when it closes.
    const auto created = createPluginEditor (*this);
    editorRef = created.hooks;
    return created.window;
}

bool AudioPluginAudioProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
void AudioPluginAudioProcessor::enableRecording (bool on)
{
    const juce::ScopedLock lock (getCallbackLock());
    setRecordingHoldingCallbackLock (on);
}

void AudioPluginAudioProcessor::setRecordingHoldingCallbackLock (bool on)
{
    if (on && ! recordData)
    {
        startPos.reset();
        endPos.reset();

        // The old samples stay where they are: nothing reads past recordBufferLen, and clearing
        // 40 MB would stall the audio thread that usually starts a take.
        recordBufferLen = 0;
        ++captureGeneration;
        prevProc = false;
        muteProcessed = false;
        takeAwaitingSave = true;
        captureRate = preparedSampleRate;
        takePositionsRate = preparedSampleRate;
    }

    recordData = on;
}

void AudioPluginAudioProcessor::endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd how)
{
    // Whoever turns recordData off ends the take; every later stop of the same take finds it off.
    if (! recordData.exchange (false))
        return;

    if (how == ProcessorEditorHooks::TakeEnd::takeLimitReached)
        recordArmed = false;

    takeStopQueued = true;
    recordEvent ({ AudioThreadEvent::Kind::takeStopped, how });
}

bool AudioPluginAudioProcessor::stopTakeFromRecordButton()
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock lock (getCallbackLock());

        if (! startPos.hasValue() || ! recordData.exchange (false))
            return false;
    }

    // The take's start, if the audio thread's report of it is still queued, comes before its end.
    deliverPendingEvents();

    saveFinishedTake();

    if (auto* editor = editorRef.load())
        editor->takeStopped (ProcessorEditorHooks::TakeEnd::recordButton);

    return true;
}

void AudioPluginAudioProcessor::clearProcessedBuffer()
{
    juce::AudioBuffer<float> released;

    {
        const juce::ScopedLock stateLock (takeStateLock);

        {
            const juce::ScopedLock lock (getCallbackLock());
            std::swap (released, postCloudInputBuffer);
        }

        ++convertedTakeGeneration;
        processedRecordingFilePath = {};
        resultFileRate = 0.0;
    }
    // released frees the old take here, outside the locks.
}

void AudioPluginAudioProcessor::replaceCapture (juce::AudioBuffer<float>& take, int length, double rate, double seconds)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock stateLock (takeStateLock);

    {
        const juce::ScopedLock lock (getCallbackLock());
        std::swap (recordBuffer, take);
        jassert (length >= 0 && length <= recordBuffer.getNumSamples());
        recordBufferLen = length;
        ++captureGeneration;
        captureRate = rate;
        setTakePositions ({}, {});
    }

    (isBoundToARA() ? araLenSecs : lenSecs) = seconds;
    prevProc = false;
    muteProcessed = false;

    // A restart brings back neither the take this one replaced nor that take's result. The files
    // stay on disk.
    userRecordingFilePath = {};
    processedRecordingFilePath = {};
    takeFileRate = 0.0;
    resultFileRate = 0.0;
}

void AudioPluginAudioProcessor::doDrawPreProcessVisualizer()
{
    {
        const juce::ScopedLock lock (takeStateLock);
        muteProcessed = false;
    }

    postToMessageThread ([] (AudioPluginAudioProcessor& processor)
    {
        if (auto* editor = processor.editorRef.load())
            editor->captureRefreshed();
    });
}

juce::String AudioPluginAudioProcessor::saveFinishedTake()
{
    // Only a finished take is saved: one still recording (begun by enableRecording while a stop
    // was on its way) has samples that are not complete.
    if (recordData.load() || ! takeAwaitingSave.exchange (false))
        return {};

    return saveCapturedTake();
}

juce::String AudioPluginAudioProcessor::saveCapturedTake()
{
    // One step: a reload between the save and the path would be given the path of a take it
    // replaced.
    const juce::ScopedLock lock (takeStateLock);
    const auto path = saveBufferToFile (false);

    if (path.isNotEmpty())
        userRecordingFilePath = path;

    return path;
}

bool AudioPluginAudioProcessor::canStartProcessing() const
{
    const bool takeExists = getEndPos().hasValue()
                            || isBoundToARA()
                            || wrapperType == wrapperType_Standalone;

    return takeExists
           && recordBufferLen.load() != 0
           && ! recordData.load()
           && getVoiceChoice().voice.isNotEmpty()
           && ! isProcessing.load();
}

AudioPluginAudioProcessor::VoiceChoice AudioPluginAudioProcessor::getVoiceChoice() const
{
    const juce::SpinLock::ScopedLockType lock (voiceLock);
    return { voice, cps };
}

void AudioPluginAudioProcessor::setVoiceChoice (const juce::String& newVoice, int newCps)
{
    // Copied outside the lock: the copy of a juce::String only counts a reference.
    auto name = newVoice;
    const juce::SpinLock::ScopedLockType lock (voiceLock);
    std::swap (voice, name);
    cps = newCps;
}

//==============================================================================
juce::Optional<AudioPluginAudioProcessor::PositionInfo> AudioPluginAudioProcessor::getStartPos() const
{
    const juce::ScopedLock lock (getCallbackLock());
    return startPos;
}

juce::Optional<AudioPluginAudioProcessor::PositionInfo> AudioPluginAudioProcessor::getEndPos() const
{
    const juce::ScopedLock lock (getCallbackLock());
    return endPos;
}

void AudioPluginAudioProcessor::setTakePositions (juce::Optional<PositionInfo> start, juce::Optional<PositionInfo> end)
{
    const juce::ScopedLock lock (getCallbackLock());
    startPos = start;
    endPos = end;

    if (const auto rate = getSessionRate(); rate > 0.0)
        takePositionsRate = rate;
}

//==============================================================================
namespace
{
    juce::String wrapperName (juce::AudioProcessor::WrapperType type)
    {
        switch (type)
        {
            case juce::AudioProcessor::wrapperType_VST:         return "VST";
            case juce::AudioProcessor::wrapperType_VST3:        return "VST3";
            case juce::AudioProcessor::wrapperType_AudioUnit:   return "AudioUnit";
            case juce::AudioProcessor::wrapperType_AudioUnitv3: return "AudioUnitv3";
            case juce::AudioProcessor::wrapperType_AAX:         return "AAX";
            case juce::AudioProcessor::wrapperType_Standalone:  return "Standalone";
            case juce::AudioProcessor::wrapperType_Unity:       return "Unity";
            case juce::AudioProcessor::wrapperType_LV2:         return "LV2";
            case juce::AudioProcessor::wrapperType_Undefined:
            default:                                            return "Unknown";
        }
    }

    // JUCE asserts on values it does not name; those simply have no description.
    juce::String wrapperTypeDescription (juce::AudioProcessor::WrapperType type)
    {
        const auto value = static_cast<int> (type);

        if (value < juce::AudioProcessor::wrapperType_Undefined || value > juce::AudioProcessor::wrapperType_LV2)
            return {};

        return juce::AudioProcessor::getWrapperTypeDescription (type);
    }
}

juce::String AudioPluginAudioProcessor::getHostAndWrapperString()
{
    return yelt::HostInfo::getHostDescription() + "(" + wrapperName (yelt::HostInfo::getPluginLoadedAs()) + ")";
}

juce::String AudioPluginAudioProcessor::buildSignUpUrl() const
{
    auto url = websiteBaseUrl() + "/plugin/sign-up?ref=plugin";

    if (const auto wrapper = wrapperTypeDescription (wrapperType); wrapper.isNotEmpty())
        url << "&t=" << juce::URL::addEscapeChars (wrapper, true);

    if (const auto host = getHostAndWrapperString(); host.isNotEmpty())
        url << "&h=" << juce::URL::addEscapeChars (host, true);

    return url;
}

//==============================================================================
void AudioPluginAudioProcessor::postToMessageThread (std::function<void (AudioPluginAudioProcessor&)> fn)
{
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AudioPluginAudioProcessor> (this),
                                      fn = std::move (fn)]
    {
        if (auto* processor = weakThis.get())
        {
            // What the audio thread recorded before this was posted is delivered before it runs.
            processor->deliverPendingEvents();
            fn (*processor);
        }
    });
}

//==============================================================================
void AudioPluginAudioProcessor::recordEvent (AudioThreadEvent event) noexcept
{
    [[maybe_unused]] const bool stored = audioEvents.push (event);

    // The queue holds more than can ever be pending (see audioEvents).
    jassert (stored);
}

void AudioPluginAudioProcessor::deliverPendingEvents()
{
    // A hook that calls back into the processor, which delivers first, must not overtake the event
    // being delivered: the outer loop carries on in order.
    if (deliveringEvents)
        return;

    const juce::ScopedValueSetter<bool> delivering (deliveringEvents, true);

    while (const auto event = audioEvents.pop())
        deliver (*event);
}

void AudioPluginAudioProcessor::deliver (AudioThreadEvent event)
{
    auto* editor = editorRef.load();

    switch (event.kind)
    {
        case AudioThreadEvent::Kind::hostPlaybackStarted:
            playbackStartQueued = false;

            if (editor != nullptr)
                editor->hostPlaybackStarted();
            break;

        case AudioThreadEvent::Kind::recordingStarted:
            // The old result must never play against the new take, window open or not, nor be
            // saved with it.
            clearProcessedBuffer();
            statusMessage = {};

            if (editor != nullptr)
                editor->recordingStarted();
            break;

        case AudioThreadEvent::Kind::takeStopped:
            saveFinishedTake();
            takeStopQueued = false; // the next take may overwrite the samples now

            if (editor != nullptr)
                editor->takeStopped (event.takeEnd);
            break;

        case AudioThreadEvent::Kind::araCaptureTriggered:
            doExperimentalAraShit();
            break;
    }
}

//==============================================================================
// Connectivity check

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

    yelt::ConnectivityCheck::start (*this, connectivityCheckTimeoutMs,
                                    [onSuccess = std::move (onSuccess), onFailure = std::move (onFailure), caller]
                                    (AudioPluginAudioProcessor& processor, const yelt::ConnectivityCheck::Outcome& outcome)
                                    {
                                        if (outcome.reachable)
                                            processor.connectivityCheckSucceeded (onSuccess, caller);
                                        else
                                            processor.connectivityCheckFailed (onFailure, caller, outcome.failureText);
                                    });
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
// What an upload asks of this instance

void AudioPluginAudioProcessor::uploadStarted()
{
    statusMessage = {};
    uploadMessage = {};
    isProcessing = true;

    if (auto* editor = editorRef.load())
        editor->lockControlsForUpload();

    uploadProgress = 0.0f;
    uploadState = UploadState::uploading;
    uploadMessage = "Processing...";

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}

void AudioPluginAudioProcessor::uploadReplyArriving()
{
    uploadMessage = "Finalizing...";
    uploadState = UploadState::receiving;

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}

float AudioPluginAudioProcessor::getUploadProgress() const
{
    return uploadProgress.load();
}

void AudioPluginAudioProcessor::uploadProgressed (float progress)
{
    uploadProgress = progress;

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}

double AudioPluginAudioProcessor::uploadAccepted()
{
    uploadState = UploadState::accepted;
    uploadProgress = 1.0f;

    if (auto* editor = editorRef.load())
        editor->statusChanged();

    return getSessionRate();
}

AudioPluginAudioProcessor::ResultFileJob AudioPluginAudioProcessor::installUploadedTake (juce::AudioBuffer<float> converted, double rate,
                                                                                       juce::uint64 uploadedCapture)
{
    const auto result = installUploadResult (std::move (converted), rate, uploadedCapture);

    uploadMessage = {};
    uploadState = UploadState::idle;

    if (auto* editor = editorRef.load())
    {
        editor->restoreControlsAfterUpload();

        if (result.installed)
            editor->showMuteButton();

        editor->doUpdateAccountInfo (false);
    }

    return result;
}

void AudioPluginAudioProcessor::uploadResultSaved (const ResultFileJob& job, const juce::String& path, double rate)
{
    if (job.installed)
        resultFileSaved (job.take, path, rate);
    else
        newerTakeResultSaved (path);
}

void AudioPluginAudioProcessor::uploadFailed (const juce::String& statusText)
{
    statusMessage = statusText;
    uploadMessage = {};
    uploadProgress = 0.0f;
    uploadState = UploadState::idle;
    isProcessing = false;

    if (auto* editor = editorRef.load())
        editor->restoreControlsAfterUpload();

    checkConnectionAfterFailedUpload();
}

void AudioPluginAudioProcessor::processingEndedWithoutUpload()
{
    isProcessing = false;
}

//==============================================================================
// This creates new instances of the plugin.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor();
}
