#include "processor/PluginProcessor.h"

#include "processor/HostInfo.h"
#include "processor/Parameters.h"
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

    // The audio thread makes weak references when it posts; creating the shared master here means it
    // never allocates one itself.
    masterReference.getSharedPointer (this);
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // Messages still queued find the processor gone and do nothing.
    masterReference.clear();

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
    hostIsProTools = yelt::HostInfo::getHostType() == juce::PluginHostType::AvidProTools;

    prepareToPlayForARA (sampleRate, samplesPerBlock,
                         getMainBusNumOutputChannels(), getProcessingPrecision());
}

void AudioPluginAudioProcessor::releaseResources()
{
    releaseResourcesForARA();

    if (! isBoundToARA())
        endRecordingAsHostStop();
}

void AudioPluginAudioProcessor::reset()
{
    endRecordingAsHostStop();
}

void AudioPluginAudioProcessor::endRecordingAsHostStop()
{
    // Only the call that actually ends the take reports it, however many stops arrive.
    if (recordData.exchange (false))
        postTakeStop (ProcessorEditorHooks::TakeEnd::hostStopped);
}

//==============================================================================
juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    // The plug-in's own window is not part of this build yet; hasEditor() is false, so hosts and
    // the Standalone wrapper show the framework's generic parameter editor instead.
    return nullptr;
}

bool AudioPluginAudioProcessor::hasEditor() const
{
    return false;
}

//==============================================================================
void AudioPluginAudioProcessor::enableRecording (bool on)
{
    if (on && ! recordData)
    {
        {
            // Re-entrant when the audio thread calls this from processBlock under the same lock.
            const juce::ScopedLock lock (getCallbackLock());
            startPos.reset();
            endPos.reset();
        }

        // The old samples stay where they are: nothing reads past recordBufferLen, and clearing
        // 40 MB would stall the audio thread that usually starts a take.
        recordBufferLen = 0;
        prevProc = false;
        muteProcessed = false;
        takeAwaitingSave = true;
    }

    recordData = on;
}

void AudioPluginAudioProcessor::clearProcessedBuffer()
{
    juce::AudioBuffer<float> released;

    {
        const juce::ScopedLock lock (getCallbackLock());
        std::swap (released, postCloudInputBuffer);
    }
    // released frees the old take here, outside the lock.

    ++convertedTakeGeneration;
}

void AudioPluginAudioProcessor::doDrawPreProcessVisualizer()
{
    muteProcessed = false;

    postToMessageThread ([] (AudioPluginAudioProcessor& processor)
    {
        if (auto* editor = processor.editorRef.load())
            editor->captureRefreshed();
    });
}

juce::String AudioPluginAudioProcessor::saveFinishedTake()
{
    // A stop that runs after the next take has begun finds that take recording: its samples are
    // not finished, and the old take's are already gone.
    if (recordData.load() || ! takeAwaitingSave.exchange (false))
        return {};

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
           && voice.isNotEmpty()
           && ! isProcessing.load();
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
            fn (*processor);
    });
}

//==============================================================================
// This creates new instances of the plugin.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor();
}
