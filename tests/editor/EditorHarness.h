#pragma once

#include "GuiTestSupport.h"
#include "LocalService.h"
#include "support/TestSupport.h"

#include "editor/PluginEditor.h"

#include <optional>

namespace yelt::test
{

/** Points the plug-in at a loopback port where nothing listens, for the scope. */
struct ScopedUnreachableService
{
    ScopedUnreachableService();
    ~ScopedUnreachableService();

    JUCE_DECLARE_NON_COPYABLE (ScopedUnreachableService)
};

/** A processor of one wrapper type in a temporary home, and the plug-in's own window opened on it
    the way a host opens it (createEditor), shown on the test display. Unless the test points the
    plug-in at a service first, the service is a loopback port where nothing listens.
*/
class EditorHarness
{
public:
    struct Options
    {
        juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_VST3;
        bool loggedIn = true;      ///< a saved session is restored when the window opens
        bool boundToARA = false;
    };

    EditorHarness();
    explicit EditorHarness (Options);
    ~EditorHarness();

    /** Opens the window (closing one that is open). */
    AudioPluginAudioProcessorEditor& open();

    /** Closes the window the way a host does: deletes it. */
    void close();

    AudioPluginAudioProcessorEditor& editor() { return *window; }
    AudioPluginAudioProcessor& processor() { return *plugin; }
    bool isOpen() const { return window != nullptr; }

    /** Writes the saved session that the next window restores. */
    static void writeSession (const juce::String& username = "demo", const juce::String& token = "token-1");

    /** Plays the host: prepares once, then one block at the sample position (stopped when
        playing is false), on this thread, under the callback lock as a host's audio thread does.
    */
    void playBlock (juce::int64 timeInSamples, bool playing = true, int numSamples = 512, float value = 0.25f);

    /** Plays one block of `input` the way playBlock does, and returns what the processor made of it. */
    juce::AudioBuffer<float> playBlock (juce::int64 timeInSamples, juce::AudioBuffer<float> input, bool playing = true);

    /** The processor's prepared sample rate for playBlock. */
    static constexpr double sampleRate = 48000.0;

    juce::File getRecordingsFolder() const;

    ScopedTemporaryHome home;

private:
    Options options;
    std::optional<ScopedWrapperType> wrapperType;
    std::unique_ptr<AudioPluginAudioProcessor> plugin;
    std::unique_ptr<AudioPluginAudioProcessorEditor> window;
    std::unique_ptr<ScopedOnDesktop> onDesktop;
    FakePlayHead playHead;
    bool prepared = false;
    std::optional<ScopedUnreachableService> noService;
};

/** Makes an account with `credits` on the service and writes its saved session, which the next
    window restores; returns the account's token. The harness's home must exist first.
*/
juce::String writeSessionOfNewAccount (const LocalService& service, int credits);

/** A local service used as the plug-in's, with a fresh account whose saved session the harness's
    window restores when it opens.
*/
struct RestoredSession
{
    static constexpr const char* username = "demo";
    static constexpr const char* password = "yelt-demo-1000";

    explicit RestoredSession (int credits = 50);

    /** Opens the window, then waits until the session's own first requests have been answered. */
    AudioPluginAudioProcessorEditor& openAndSettle();

    LocalService service;
    EditorHarness harness { EditorHarness::Options { juce::AudioProcessor::wrapperType_VST3, false } };
    juce::String token;
};

/** Finds a child of `parent` (at any depth) by its component name. */
juce::Component* findChildNamed (juce::Component& parent, const juce::String& name);

/** The centre of `child` relative to `relativeTo`, for PeerMouse. */
juce::Point<float> centreOf (juce::Component& child, juce::Component& relativeTo);

/** Sends a key through the window's peer, as the windowing system would. */
bool pressKey (juce::Component& anyComponentInWindow, const juce::KeyPress& key);

} // namespace yelt::test
