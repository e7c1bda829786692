// Meets the plug-in the way hosts do: load the built bundle, instantiate, inspect, process, destroy.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace
{
struct Bundle
{
    const char* format;
    const char* environmentVariable;
};

class PluginHostTest : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override
    {
        // An installed copy in ~/.lv2 or ~/.vst3 must not stand in for the bundle under test, and
        // files the plug-in writes must not land in the real home.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("yelt-host-home", {}, false);
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        const auto bundle = juce::SystemStats::getEnvironmentVariable (GetParam().environmentVariable, {});
        ASSERT_TRUE (juce::File (bundle).exists()) << "missing bundle: " << bundle;

        formats.addDefaultFormats();

        for (auto* format : formats.getFormats())
            if (format->getName() == GetParam().format)
                format->findAllTypesForFile (descriptions, bundle);

        ASSERT_EQ (descriptions.size(), 1) << GetParam().format;
    }

    void TearDown() override { home.deleteRecursively(); }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (*descriptions[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::File home;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

// The host's own handler for the quit signals, installed before any plug-in module is loaded.
void hostQuitSignalHandler (int) {}

void installHostQuitSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = hostQuitSignalHandler;
    sigemptyset (&action.sa_mask);

    for (const int signalNumber : { SIGINT, SIGTERM })
        sigaction (signalNumber, &action, nullptr);
}

void (*currentSignalHandler (int signalNumber)) (int)
{
    struct sigaction action {};
    sigaction (signalNumber, nullptr, &action);
    return action.sa_handler;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}
} // namespace

TEST_P (PluginHostTest, IdentityBusesAndParameters)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "Yelt");
    EXPECT_EQ (description.manufacturerName, "Yelt");
    EXPECT_FALSE (description.isInstrument);

    const bool isVst3 = juce::String (GetParam().format) == "VST3";
    if (isVst3)
        EXPECT_EQ (description.version, "1.2.8"); // LV2 descriptions carry no version

    auto instance = instantiate (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Yelt");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    juce::StringArray names;
    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (100));

    // The wrappers add their own bypass parameter; LV2 lists parameters in its own order and has
    // fixed ports, so the order and the layout switch are checked through VST3 only.
    names.removeString ("Bypass");
    if (isVst3)
    {
        EXPECT_EQ (names, juce::StringArray ({ "Timing", "Transpose", "Mute" }));

        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        EXPECT_TRUE (instance->checkBusesLayoutSupported (mono));
    }
    else
    {
        names.sort (false);
        EXPECT_EQ (names, juce::StringArray ({ "Mute", "Timing", "Transpose" }));
    }
}

TEST_P (PluginHostTest, ProcessesBlocksOfEverySizeAtCommonRates)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = instantiate (sampleRate, 1024);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, 1024);

        juce::MidiBuffer midi;
        juce::Random random (42);

        for (const int blockSize : { 1024, 512, 64, 1, 0, 333 })
        {
            for (int repeat = 0; repeat < 8; ++repeat)
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

                juce::AudioBuffer<float> input (buffer);
                instance->processBlock (buffer, midi);

                ASSERT_TRUE (allFinite (buffer)) << sampleRate << " Hz, block " << blockSize;

                // Nothing is recorded or converted yet: the input passes unchanged.
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i));
            }
        }

        juce::MemoryBlock state;
        instance->getStateInformation (state);
        EXPECT_GT (state.getSize(), 8u);
        instance->setStateInformation (state.getData(), (int) state.getSize());

        instance->releaseResources();
    }
}

TEST_P (PluginHostTest, OpensResizesAndClosesItsOwnWindowRepeatedly)
{
    auto instance = instantiate (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, 512);

    for (int i = 0; i < 8; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (instance->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);

        window->setTopLeftPosition (30, 30);
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // The plug-in's own window at its default size, not a generic parameter view.
        EXPECT_EQ (window->getWidth(), 975) << "round " << i;
        EXPECT_EQ (window->getHeight(), 825) << "round " << i;

        // The host tries other sizes; the plug-in keeps its own (it is resized only from its menu).
        for (const auto size : { juce::Point<int> (1170, 990), juce::Point<int> (829, 310), juce::Point<int> (2000, 400) })
        {
            window->setSize (size.x, size.y);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        // Audio keeps running while the window is open.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        window->removeFromDesktop();
        window.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    instance->releaseResources();
}

// Quitting is the host's business: a plug-in never takes over its SIGINT or SIGTERM handling.
TEST_P (PluginHostTest, LeavesTheHostsQuitSignalsAlone)
{
    const auto expectHostHandlers = [] (const char* when)
    {
        for (const int signalNumber : { SIGINT, SIGTERM })
            EXPECT_EQ (currentSignalHandler (signalNumber), &hostQuitSignalHandler) << "signal " << signalNumber << " " << when;
    };

    {
        auto instance = instantiate (48000.0, 256);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        expectHostHandlers ("while the plug-in runs");
        instance->releaseResources();
    }

    expectHostHandlers ("after the plug-in is gone");
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHostTest,
                          ::testing::Values (Bundle { "VST3", "YELT_VST3_BUNDLE" },
                                             Bundle { "LV2", "YELT_LV2_BUNDLE" }),
                          [] (const auto& info) { return std::string (info.param.format); });

int main (int argc, char** argv)
{
    installHostQuitSignalHandlers();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // A host owns the display's error handling (JUCE installs none inside a plug-in or a console
    // host). Like GTK's hosts, this one reports an X error and carries on: on a display without a
    // window manager some of the atoms a window asks for do not exist.
    static std::atomic<int> xErrors { 0 };
    XSetErrorHandler ([] (Display*, XErrorEvent*) { ++xErrors; return 0; });

    const auto result = RUN_ALL_TESTS();
    std::cerr << xErrors.load() << " X errors reported and ignored\n";
    return result;
}
