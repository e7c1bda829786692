// Identity, buses, parameters and the small rules of the processor.

#include "support/TestSupport.h"

#include "processor/HostInfo.h"
#include "processor/Parameters.h"
#include "service/ServiceEndpoints.h"

using namespace yelt::test;
using juce::AudioChannelSet;

// Checks the fixed identity the processor reports to a host: one program, no MIDI in or out, no
// tail, single precision only. It also checks the plugin constants that the build compiles in.
TEST (ProcessorIdentity, NameProgramsAndMidi)
{
    AudioPluginAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Yelt");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // A freshly built processor already holds 44100 Hz as its prepared rate before any host has
    // prepared it.
    EXPECT_EQ (processor.preparedSampleRate, 44100.0);

    EXPECT_STREQ (JucePlugin_Name, "Yelt");
    EXPECT_STREQ (JucePlugin_VersionString, "1.2.8");
    EXPECT_EQ (JucePlugin_VersionCode, 0x10208);
    EXPECT_EQ (JucePlugin_ManufacturerCode, 0x59656c74); // 'Yelt'
    EXPECT_EQ (JucePlugin_PluginCode, 0x59306c74);       // 'Y0lt'
    EXPECT_STREQ (JucePlugin_ARAFactoryID, "com.yelt.getYELT.arafactory.1.2.8");
    EXPECT_STREQ (JucePlugin_ARADocumentArchiveID, "com.yelt.getYELT.aradocumentarchive.1");
}

// Bus counts are asserted rather than expected, so the getBus (…, 0) calls below never dereference
// a bus that is not there.
TEST (ProcessorIdentity, DefaultBusesAreStereoInAndOut)
{
    AudioPluginAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
}

TEST (ProcessorIdentity, BusLayoutsTable)
{
    // Each case pairs an input set with an output set and says whether the processor should accept
    // that pair.
    struct Case { AudioChannelSet in, out; bool accepted; };
    // Only matched mono or matched stereo is accepted. Mismatched widths, a disabled input,
    // matching surround or LCR sets and stereo into quadraphonic are all refused.
    const Case cases[] {
        { AudioChannelSet::mono(),     AudioChannelSet::mono(),     true },
        { AudioChannelSet::stereo(),   AudioChannelSet::stereo(),   true },
        { AudioChannelSet::mono(),     AudioChannelSet::stereo(),   false },
        { AudioChannelSet::stereo(),   AudioChannelSet::mono(),     false },
        { AudioChannelSet::disabled(), AudioChannelSet::mono(),     false },
        { AudioChannelSet::disabled(), AudioChannelSet::stereo(),   false },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { AudioChannelSet::stereo(),   AudioChannelSet::quadraphonic(), false },
    };

    AudioPluginAudioProcessor processor;

    // One processor serves every case because the test only queries isBusesLayoutSupported and
    // never applies a layout.
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // The streamed channel-set descriptions name the failing input and output pair in the
        // failure message.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorParameters, IdsRangesAndDefaults)
{
    AudioPluginAudioProcessor processor;
    const auto& params = processor.getParameters();
    // The parameters are read by index in a fixed order: timing, then transpose, then mute. The
    // size is asserted first so the indexing cannot run past the list.
    ASSERT_EQ (params.size(), 3);

    auto* timing = dynamic_cast<juce::AudioParameterFloat*> (params[0]);
    auto* transpose = dynamic_cast<juce::AudioParameterInt*> (params[1]);
    auto* mute = dynamic_cast<juce::AudioParameterBool*> (params[2]);
    // A null here means the parameter at that index has another type, and the dereferences below
    // would crash, hence ASSERT rather than EXPECT.
    ASSERT_NE (timing, nullptr);
    ASSERT_NE (transpose, nullptr);
    ASSERT_NE (mute, nullptr);

    EXPECT_EQ (timing->getParameterID(), "timing");
    EXPECT_EQ (timing->getName (100), "Timing");
    EXPECT_EQ (timing->range.start, 0.0f);
    EXPECT_EQ (timing->range.end, 50.0f);
    EXPECT_FLOAT_EQ (timing->range.interval, 0.1f);
    // A skew below 1 with symmetricSkew off gives more of the normalised travel to the low end.
    // For example, normalised 0.5 maps to about 50 × 0.5^(1/0.7) ≈ 18.6.
    EXPECT_FLOAT_EQ (timing->range.skew, 0.7f);
    EXPECT_FALSE (timing->range.symmetricSkew);
    EXPECT_EQ (timing->get(), 0.0f);
    EXPECT_EQ (timing->getVersionHint(), 0);

    EXPECT_EQ (transpose->getParameterID(), "transpose");
    EXPECT_EQ (transpose->getName (100), "Transpose");
    EXPECT_EQ (transpose->getRange().getStart(), -12);
    EXPECT_EQ (transpose->getRange().getEnd(), 12);
    EXPECT_EQ (transpose->get(), 0);

    EXPECT_EQ (mute->getParameterID(), "mute");
    EXPECT_EQ (mute->getName (100), "Mute");
    EXPECT_FALSE (mute->get());
}

// The parameter tree's root type is savedParams from construction on, so a copy of the state
// carries that type too.
TEST (ProcessorParameters, SavedTreeIsSavedParamsFromTheStart)
{
    AudioPluginAudioProcessor processor;
    EXPECT_EQ (processor.parameterState.state.getType().toString(), "savedParams");

    // The parameter state still drives its parameters through the replaced tree.
    processor.parameterState.getParameter ("transpose")->setValueNotifyingHost (1.0f);
    // Setting transpose to normalised 1.0 lands on the range end, 12. The copied state shows that
    // value in the child whose id property is transpose.
    const auto saved = processor.parameterState.copyState();
    EXPECT_EQ (saved.getType().toString(), "savedParams");
    EXPECT_EQ ((float) saved.getChildWithProperty ("id", "transpose").getProperty ("value"), 12.0f);
}

// To start processing, the processor needs these conditions together: a take position, samples,
// recording stopped, a chosen voice and no upload in progress. The take-position requirement is
// met by an end position, or even without one by an ARA binding or the Standalone wrapper.
TEST (ProcessorRules, CanStartProcessingTruthTable)
{
    struct Case
    {
        bool endPos, boundToAra, standalone, hasSamples, recording, hasVoice, processing;
        bool expected;
    };

    const Case cases[] {
        // endPos ara   stand  samples rec    voice  busy   => expected
        { true,  false, false, true,  false, true,  false, true },
        { false, false, false, true,  false, true,  false, false }, // no take position
        { false, true,  false, true,  false, true,  false, true },  // ARA take
        { false, false, true,  true,  false, true,  false, true },  // Standalone: an opened file
        { true,  false, false, false, false, true,  false, false }, // no samples
        { true,  false, false, true,  true,  true,  false, false }, // still recording
        { true,  false, false, true,  false, false, false, false }, // no voice
        { true,  false, false, true,  false, true,  true,  false }, // an upload runs
    };

    for (const auto& c : cases)
    {
        // The wrapper scope is declared before the processor, so it is in place when the processor
        // is built and is destroyed after it in each iteration.
        ScopedWrapperType wrapper (c.standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                : juce::AudioProcessor::wrapperType_VST3);
        AudioPluginAudioProcessor processor;

        // bindToARA receives nullptr, and the truth table depends only on the processor being
        // bound.
        if (c.boundToAra)
            processor.bindToARA (nullptr);

        // The start position is set in every case, and only the end position toggles between
        // present and absent.
        processor.setTakePositions (playingAt (0), c.endPos ? juce::Optional<juce::AudioPlayHead::PositionInfo> (playingAt (480)) : juce::nullopt);
        // Any nonzero length counts as having samples, and zero counts as none.
        processor.recordBufferLen = c.hasSamples ? 480 : 0;
        processor.recordData = c.recording;
        // An empty voice name counts as no voice being chosen.
        processor.setVoiceChoice (c.hasVoice ? "Warm" : "", 0);
        processor.isProcessing = c.processing;

        EXPECT_EQ (processor.canStartProcessing(), c.expected)
            << "endPos " << c.endPos << " ara " << c.boundToAra << " standalone " << c.standalone
            << " samples " << c.hasSamples << " recording " << c.recording << " voice " << c.hasVoice
            << " processing " << c.processing;
    }
}

// The host and wrapper string is the host name followed by the wrapper name in brackets. The
// sign-up address adds a t query naming the wrapper and an h query holding that string escaped.
TEST (ProcessorRules, HostAndWrapperStringAndSignUpUrl)
{
    using W = juce::AudioProcessor;
    using H = juce::PluginHostType;

    struct Case
    {
        W::WrapperType wrapper;
        H::HostType host;
        const char* hostAndWrapper;
        const char* query;
    };

    // The t value uses short names for Audio Units (AU, AUv3) while h keeps AudioUnit. The cast
    // value 9 lies past JUCE's listed wrappers, so it yields an Unknown wrapper name and no t
    // query at all.
    const Case cases[] {
        { W::wrapperType_AAX,        H::AvidProTools,  "ProTools(AAX)",          "&t=AAX&h=ProTools(AAX)" },
        { W::wrapperType_VST3,       H::Ardour,        "Ardour(VST3)",           "&t=VST3&h=Ardour(VST3)" },
        { W::wrapperType_LV2,        H::Reaper,        "Reaper(LV2)",            "&t=LV2&h=Reaper(LV2)" },
        { W::wrapperType_Standalone, H::UnknownHost,   "Unknown(Standalone)",    "&t=Standalone&h=Unknown(Standalone)" },
        { W::wrapperType_AudioUnit,  H::AppleLogic,    "Apple Logic(AudioUnit)", "&t=AU&h=Apple%20Logic(AudioUnit)" },
        { W::wrapperType_AudioUnitv3,H::UnknownHost,   "Unknown(AudioUnitv3)",   "&t=AUv3&h=Unknown(AudioUnitv3)" },
        { W::wrapperType_Unity,      H::UnknownHost,   "Unknown(Unity)",         "&t=Unity&h=Unknown(Unity)" },
        { W::wrapperType_Undefined,  H::UnknownHost,   "Unknown(Unknown)",       "&t=Undefined&h=Unknown(Unknown)" },
        { (W::WrapperType) 9,        H::UnknownHost,   "Unknown(Unknown)",       "&h=Unknown(Unknown)" },
    };

    for (const auto& c : cases)
    {
        // Both scopes come before the processor, so the static getHostAndWrapperString sees the
        // overridden host and wrapper while the processor exists.
        ScopedHostType host (c.host);
        ScopedWrapperType wrapper (c.wrapper);
        AudioPluginAudioProcessor processor;

        const auto expectedHost = juce::String (c.hostAndWrapper);
        EXPECT_EQ (AudioPluginAudioProcessor::getHostAndWrapperString(), expectedHost);

        // Brackets stay literal in the address; every other byte outside the unreserved set is escaped.
        EXPECT_EQ (processor.buildSignUpUrl(), websiteBaseUrl() + "/plugin/sign-up?ref=plugin" + c.query)
            << expectedHost;
    }
}

// The blank in the host name becomes %20, as in the Apple Logic case of the table above.
TEST (ProcessorRules, SignUpUrlEscapesTheHostDescription)
{
    ScopedHostType host (juce::PluginHostType::SteinbergCubaseGeneric);
    ScopedWrapperType wrapper (juce::AudioProcessor::wrapperType_VST3);
    AudioPluginAudioProcessor processor;

    // "Steinberg Cubase" has a blank, which must reach the site escaped.
    EXPECT_TRUE (processor.buildSignUpUrl().endsWith ("&t=VST3&h=Steinberg%20Cubase(VST3)"))
        << processor.buildSignUpUrl();
}

// hostTypeFromName accepts names spelled as the PluginHostType enumerators. An unknown name gives
// an empty optional rather than UnknownHost.
TEST (ProcessorRules, HostTypeNamesForManualChecks)
{
    EXPECT_EQ (yelt::HostInfo::hostTypeFromName ("AvidProTools"), juce::PluginHostType::AvidProTools);
    EXPECT_EQ (yelt::HostInfo::hostTypeFromName ("AppleLogic"), juce::PluginHostType::AppleLogic);
    EXPECT_FALSE (yelt::HostInfo::hostTypeFromName ("NotAHost").has_value());
}

// Turning recording on while it is off starts a fresh take. It clears both take positions, the
// recorded length, prevProc and muteProcessed.
TEST (ProcessorRules, EnableRecordingStartsANewTakeOnlyOnce)
{
    AudioPluginAudioProcessor processor;
    processor.setTakePositions (playingAt (100), playingAt (200));
    processor.recordBufferLen = 300;
    processor.prevProc = true;
    processor.muteProcessed = true;

    processor.enableRecording (true);
    EXPECT_TRUE (processor.recordData.load());
    EXPECT_FALSE (processor.getStartPos().hasValue());
    EXPECT_FALSE (processor.getEndPos().hasValue());
    EXPECT_EQ (processor.recordBufferLen.load(), 0);
    EXPECT_FALSE (processor.prevProc.load());
    EXPECT_FALSE (processor.muteProcessed.load());

    // Already recording: the take in progress is kept.
    processor.setTakePositions (playingAt (100), playingAt (200));
    // The second call comes while recordData is already true, so the new positions and the length
    // of 300 must survive.
    processor.recordBufferLen = 300;
    processor.enableRecording (true);
    EXPECT_TRUE (processor.getStartPos().hasValue());
    EXPECT_EQ (processor.recordBufferLen.load(), 300);

    // Turning recording off only drops the flag and leaves the captured length of 300 as it was.
    processor.enableRecording (false);
    EXPECT_FALSE (processor.recordData.load());
    EXPECT_EQ (processor.recordBufferLen.load(), 300);
}

// Starting a new take zeroes the recorded length but leaves a one-channel, 1000-sample buffer at
// that shape.
TEST (ProcessorRules, ANewTakeKeepsTheShapeOfAOneChannelBuffer)
{
    AudioPluginAudioProcessor processor;
    processor.recordBuffer.setSize (1, 1000);
    processor.recordBufferLen = 1000;

    processor.enableRecording (true);
    EXPECT_EQ (processor.recordBuffer.getNumChannels(), 1);
    EXPECT_EQ (processor.recordBuffer.getNumSamples(), 1000);
    EXPECT_EQ (processor.recordBufferLen.load(), 0);
}

// clearProcessedBuffer shrinks the buffer to zero channels and zero samples instead of only
// silencing its content.
TEST (ProcessorRules, ClearProcessedBufferReleasesTheConvertedTake)
{
    AudioPluginAudioProcessor processor;
    processor.postCloudInputBuffer.setSize (1, 48000);
    processor.clearProcessedBuffer();
    EXPECT_EQ (processor.postCloudInputBuffer.getNumChannels(), 0);
    EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), 0);
}

// With no editor, doDrawPreProcessVisualizer just clears muteProcessed. With editorRef set, it
// delivers exactly one captureRefreshed call once the message queue is drained.
TEST (ProcessorRules, PreProcessRedrawOnlyClearsTheFlagWithoutAnEditor)
{
    // The hooks are declared first, so they outlive both processors, including the one that keeps
    // a raw pointer to them in editorRef.
    RecordingEditorHooks hooks;
    {
        AudioPluginAudioProcessor processor;
        processor.muteProcessed = true;
        processor.doDrawPreProcessVisualizer();
        EXPECT_FALSE (processor.muteProcessed.load());
        // The queue is drained inside the scope so any posted message is handled before this
        // processor is destroyed.
        drainMessages();
    }

    AudioPluginAudioProcessor processor;
    processor.editorRef = &hooks;
    processor.doDrawPreProcessVisualizer();
    drainMessages();
    EXPECT_EQ (hooks.calls, std::vector<RecordingEditorHooks::Call> { RecordingEditorHooks::Call::captureRefreshed });
}

// Both base addresses come from compile-time macros, and the service address carries no trailing
// slash, so paths join cleanly.
TEST (ProcessorRules, ServiceAddressesAreCompiledInAndOverridable)
{
    EXPECT_EQ (serviceBaseUrl(), YELT_SERVICE_BASE_URL);
    EXPECT_EQ (websiteBaseUrl(), YELT_WEBSITE_BASE_URL);
    EXPECT_FALSE (serviceBaseUrl().endsWith ("/"));

    yelt::overrideServiceBaseUrlsForTesting ("http://127.0.0.1:1/api", "http://127.0.0.1:1");
    EXPECT_EQ (serviceBaseUrl(), "http://127.0.0.1:1/api");
    EXPECT_EQ (websiteBaseUrl(), "http://127.0.0.1:1");
    // Empty strings restore the compiled-in addresses, so later tests see the defaults again.
    yelt::overrideServiceBaseUrlsForTesting ({}, {});
    EXPECT_EQ (serviceBaseUrl(), YELT_SERVICE_BASE_URL);
}
