#pragma once

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/MessageLoop.h"
#include "support/PlayPositions.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace yelt::test
{

/** Pumps the message loop until done() holds or the time is up; returns done(). */
bool runMessagesUntil (std::function<bool()> done, int timeoutMs = 5000);

/** Runs every message posted so far. */
void drainMessages();

/** True when no service request of the process is running. */
bool requestsFinished();

/** Runs messages until no service request is running and none was started by the messages that
    their replies posted (a check's success that starts the next request, for example). False
    when that does not happen within the time.
*/
bool settleRequests (int timeoutMs = 15000);

/** settleRequests as a step of a test, which fails when the requests do not end in time. */
void waitForRequests (int timeoutMs = 15000);

/** Runs `action` with standard error captured, and returns the lines the plug-in wrote there (its
    own begin with "Yelt: "; anything else a child process or library wrote is left out).
*/
juce::StringArray pluginErrorLinesOf (const std::function<void()>& action);

/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for the fixture's lifetime.
    JUCE reads both on every call, so files land there.
*/
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome();
    ~ScopedTemporaryHome();

    juce::File getHome() const { return home; }
    juce::File getDocuments() const { return home.getChildFile ("Documents"); }

private:
    juce::File home;
    juce::String previousHome, previousConfig;
};

/** A play head whose position the test sets block by block. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    juce::Optional<PositionInfo> position;
};

/** Records what the processor asked of its editor, in order. */
class RecordingEditorHooks final : public ProcessorEditorHooks
{
public:
    enum class Call
    {
        hostPlaybackStarted,
        recordingStarted,
        takeStoppedByHost,
        takeStoppedAtLimit,
        takeStoppedByRecordButton,
        captureRefreshed,
        statusChanged,
        processAvailabilityChanged,
        connectivityCheckStarted,
        connectivityCheckFailed,
        loadVoiceLibrary,
        loginPagesLoaded,
        voiceLibraryButtonReadyEnabled,
        voiceLibraryButtonReadyDisabled,
        doUpdateAccountInfoClearingStatus,
        doUpdateAccountInfoKeepingStatus,
        lockControlsForUpload,
        restoreControlsAfterUpload,
        showMuteButton
    };

    void hostPlaybackStarted() override { calls.push_back (Call::hostPlaybackStarted); }
    void recordingStarted() override { calls.push_back (Call::recordingStarted); }
    void takeStopped (TakeEnd how) override
    {
        switch (how)
        {
            case TakeEnd::hostStopped:      calls.push_back (Call::takeStoppedByHost); break;
            case TakeEnd::takeLimitReached: calls.push_back (Call::takeStoppedAtLimit); break;
            case TakeEnd::recordButton:     calls.push_back (Call::takeStoppedByRecordButton); break;
        }
    }
    void captureRefreshed() override { calls.push_back (Call::captureRefreshed); }
    void statusChanged() override { calls.push_back (Call::statusChanged); }
    void processAvailabilityChanged() override { calls.push_back (Call::processAvailabilityChanged); }

    void connectivityCheckStarted() override { calls.push_back (Call::connectivityCheckStarted); }
    void connectivityCheckFailed() override { calls.push_back (Call::connectivityCheckFailed); }
    bool isLoggedIn() override { return loggedIn; }
    bool isVoiceLibraryLoaded() override { return voiceLibraryLoaded; }
    void loadVoiceLibrary (const juce::String& accessToken) override
    {
        calls.push_back (Call::loadVoiceLibrary);
        libraryTokens.add (accessToken);
        voiceLibraryLoaded = true;
    }
    void loginPagesLoaded() override { calls.push_back (Call::loginPagesLoaded); }
    void voiceLibraryButtonReady (bool enabled) override
    {
        calls.push_back (enabled ? Call::voiceLibraryButtonReadyEnabled : Call::voiceLibraryButtonReadyDisabled);
    }
    void doUpdateAccountInfo (bool clearStatus) override
    {
        calls.push_back (clearStatus ? Call::doUpdateAccountInfoClearingStatus : Call::doUpdateAccountInfoKeepingStatus);
    }
    void lockControlsForUpload() override { calls.push_back (Call::lockControlsForUpload); }
    void restoreControlsAfterUpload() override { calls.push_back (Call::restoreControlsAfterUpload); }
    void showMuteButton() override { calls.push_back (Call::showMuteButton); }

    /** How many times a call was made. */
    int count (Call call) const { return (int) std::count (calls.begin(), calls.end(), call); }

    std::vector<Call> calls;
    /** The window's login state; Log Out clears it. */
    bool loggedIn = true;
    /** The page flag the editor keeps; a payment page shown in the library's view clears it. */
    bool voiceLibraryLoaded = false;
    juce::StringArray libraryTokens;
};

/** Overrides the host identity for the scope of a test. */
class ScopedHostType
{
public:
    explicit ScopedHostType (juce::PluginHostType::HostType type);
    ~ScopedHostType();
};

/** Makes the next processor report this wrapper type, and the host seam report it as loaded-as. */
class ScopedWrapperType
{
public:
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type);
    ~ScopedWrapperType();
};

/** A block of `numSamples` frames on `channels` channels holding value + i * step on channel 0. */
juce::AudioBuffer<float> makeRamp (int channels, int numSamples, float value = 0.0f, float step = 0.0f);

} // namespace yelt::test
