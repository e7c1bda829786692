/*
 * Builds the editor test harness: the constructor sets the wrapper type, creates the processor,
 * binds it to ARA if asked and writes a saved session, in that order. open() creates the window
 * through createEditor as a host would, puts it on the desktop and runs messages until its
 * first-show work has started. close() takes it off the desktop before deleting it. playBlock
 * prepares the processor on its first call, then runs blocks under the callback lock.
 * RestoredSession pairs a local service with a fresh account that the window restores, and small
 * helpers find children, centres and send keys.
 */
#include "EditorHarness.h"
#include "LocalService.h"

#include "service/ServiceEndpoints.h"

namespace yelt::test
{

EditorHarness::EditorHarness() : EditorHarness (Options {}) {}

EditorHarness::EditorHarness (Options o)
    : options (o)
{
    // A window restoring a session talks to the service at once. Unless the test chose a service,
    // that is a port where nothing listens, never whatever runs on the built-in address.
    if (serviceBaseUrl() == YELT_SERVICE_BASE_URL)
        noService.emplace();

    // The wrapper type is in place before the processor is constructed.
    wrapperType.emplace (options.wrapper);
    plugin = std::make_unique<AudioPluginAudioProcessor>();

    if (options.boundToARA)
        plugin->bindToARA (nullptr);

    if (options.loggedIn)
        writeSession();
}

EditorHarness::~EditorHarness()
{
    // The window goes first, while the processor it refers to still exists.
    close();

    // releaseResources only pairs with the prepareToPlay that playBlock made.
    if (prepared)
        plugin->releaseResources();

    // Messages the window or the processor posted must run (and find them gone) before the home goes.
    plugin.reset();
    drainMessages();
}

ScopedUnreachableService::ScopedUnreachableService()
{
    // API and website addresses both point at the same closed loopback port.
    const auto url = "http://127.0.0.1:" + juce::String (LocalService::findClosedPort());
    overrideServiceBaseUrlsForTesting (url + "/api", url);
}

ScopedUnreachableService::~ScopedUnreachableService()
{
    overrideServiceBaseUrlsForTesting ({}, {});
}

AudioPluginAudioProcessorEditor& EditorHarness::open()
{
    // Only one window at a time: an open one is deleted before a new one is made.
    close();

    auto* created = plugin->createEditor();
    // The cast yields null if createEditor made another editor type, which the assertion reports.
    window.reset (dynamic_cast<AudioPluginAudioProcessorEditor*> (created));
    jassert (window != nullptr);

    onDesktop = std::make_unique<ScopedOnDesktop> (*window, window->getBounds().withPosition (20, 20));

    // The window starts its account flows from a message its first show posts; the messages that
    // start posts in turn (a check's "Loading..." step) run too.
    runMessagesUntil ([this] { return window->hasStartedOnFirstShow(); });
    drainMessages();
    return *window;
}

void EditorHarness::close()
{
    // The desktop scope refers to the window, so it must end before the window is deleted.
    onDesktop.reset();
    window.reset();
}

void EditorHarness::writeSession (const juce::String& username, const juce::String& token)
{
    AccountFiles::writeSessionFile (username, token);
}

void EditorHarness::playBlock (juce::int64 timeInSamples, bool playing, int numSamples, float value)
{
    playBlock (timeInSamples, makeRamp (2, numSamples, value), playing);
}

juce::AudioBuffer<float> EditorHarness::playBlock (juce::int64 timeInSamples, juce::AudioBuffer<float> buffer, bool playing)
{
    // The first call attaches the fake play head and prepares at 48000 Hz with 512-sample blocks;
    // later calls skip this.
    if (! prepared)
    {
        plugin->setPlayHead (&playHead);
        plugin->prepareToPlay (sampleRate, 512);
        prepared = true;
    }

    // Set before each block so the processor reads this sample position and transport state.
    playHead.position = playingAt (timeInSamples, sampleRate, playing);

    juce::MidiBuffer midi;

    const juce::ScopedLock lock (plugin->getCallbackLock());
    plugin->processBlock (buffer, midi);
    return buffer;
}

juce::File EditorHarness::getRecordingsFolder() const
{
    return plugin->getBaseFolder().getChildFile ("User Recordings");
}

//==============================================================================
juce::String writeSessionOfNewAccount (const LocalService& service, int credits)
{
    const auto token = service.createUser (RestoredSession::username, juce::String (RestoredSession::username) + "@example.test",
                                           RestoredSession::password, credits);
    EditorHarness::writeSession (RestoredSession::username, token);
    return token;
}

RestoredSession::RestoredSession (int credits)
{
    // The service must be the plug-in's before the account is made and its session written.
    service.useAsServiceBaseUrls();
    token = writeSessionOfNewAccount (service, credits);
}

AudioPluginAudioProcessorEditor& RestoredSession::openAndSettle()
{
    auto& editor = harness.open();
    waitForRequests();
    return editor;
}

//==============================================================================
juce::Component* findChildNamed (juce::Component& parent, const juce::String& name)
{
    // Depth-first in child order: the first match wins, the parent's own name is never checked,
    // and nullptr means no match.
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;

        if (auto* found = findChildNamed (*child, name))
            return found;
    }

    return nullptr;
}

juce::Point<float> centreOf (juce::Component& child, juce::Component& relativeTo)
{
    return relativeTo.getLocalPoint (&child, child.getLocalBounds().getCentre()).toFloat();
}

bool pressKey (juce::Component& anyComponentInWindow, const juce::KeyPress& key)
{
    auto* peer = anyComponentInWindow.getPeer();
    jassert (peer != nullptr);
    // False when the component has no peer or the peer did not handle the key.
    return peer != nullptr && peer->handleKeyPress (key);
}

} // namespace yelt::test
