#pragma once

#include <juce_core/juce_core.h>

/** What the processor's posted messages ask of the open editor.

    The audio thread never touches the editor: it posts a message, and the message calls one of
    these on the message thread, only while an editor is open. The processor-side steps of each
    message (flags, saving the take, dropping the old result) stay in the processor and run with
    or without an editor.
*/
class ProcessorEditorHooks
{
public:
    enum class TakeEnd
    {
        hostStopped,      ///< the host stopped, or the host reset the plug-in, during a take
        takeLimitReached, ///< the take reached its time limit or filled the capture buffer
        recordButton      ///< the user stopped the take with the record button
    };

    virtual ~ProcessorEditorHooks() = default;

    /** The host started playing: pause a voice preview playing in the library page. */
    virtual void hostPlaybackStarted() = 0;

    /** A take began: the recording look, live level display, controls locked. */
    virtual void recordingStarted() = 0;

    /** The take ended (and was saved): back to the not-armed look, waveform of the new take.
        Process may be enabled again only through canStartProcessing(), so a stop can never
        re-enable it while an upload runs.
    */
    virtual void takeStopped (TakeEnd how) = 0;

    /** The captured take changed outside a recording: redraw its waveform. */
    virtual void captureRefreshed() = 0;

    /** statusMessage (or another text the waveform view draws) changed: repaint the waveform. */
    virtual void statusChanged() = 0;

    /** Something canStartProcessing() reads changed: enable Process exactly when it holds. */
    virtual void processAvailabilityChanged() = 0;

    //==============================================================================
    // Connectivity check

    /** A check outside the login screens began: the library button reads "Loading..." and is
        disabled until the caller changes it.
    */
    virtual void connectivityCheckStarted() = 0;

    /** A check outside the login screens found no service: the library button reads "Retry
        Connection" and is enabled; the waveform view is rebuilt with the new status line.
    */
    virtual void connectivityCheckFailed() = 0;

    /** A user is logged in: the window shows its logged-in controls, not the login form. */
    virtual bool isLoggedIn() = 0;

    /** The library page, not a payment page, is the web voice browser's current page. */
    virtual bool isVoiceLibraryLoaded() = 0;

    /** Loads the voice-library page for this access token into the web voice browser (it need
        not be visible) and marks it loaded.
    */
    virtual void loadVoiceLibrary (const juce::String& accessToken) = 0;

    /** A check for the login screens succeeded: the sign-up and password-reset pages count as
        loaded.
    */
    virtual void loginPagesLoaded() = 0;

    /** The check after a failed upload succeeded: the library button reads "Show Voice Library",
        enabled as given.
    */
    virtual void voiceLibraryButtonReady (bool enabled) = 0;

    /** Asks the service for the account's credits; with clearStatus the reply may also clear the
        status line.
    */
    virtual void doUpdateAccountInfo (bool clearStatus) = 0;

    //==============================================================================
    // Upload

    /** An upload began: Process, the credits link, both sliders, the menu button, the mute button
        and the library button are disabled; the library button reads "Show Voice Library".
    */
    virtual void lockControlsForUpload() = 0;

    /** An upload ended, or a Process click ended without one: those controls and the record
        button are enabled again (Process through canStartProcessing(), since a take armed before
        the click may be recording; while one records, the menu button and the mute button stay as
        the take has them until it stops), and the waveform view is rebuilt.
    */
    virtual void restoreControlsAfterUpload() = 0;

    /** A converted take was installed: the top bar shows its mute button. */
    virtual void showMuteButton() = 0;
};

namespace juce { class AudioProcessorEditor; }
class AudioPluginAudioProcessor;

/** A new plug-in window and its hooks, which are the same object seen through the two bases. */
struct CreatedEditor
{
    juce::AudioProcessorEditor* window;
    ProcessorEditorHooks* hooks;
};

/** Builds the plug-in's window for a processor (message thread). Defined with the window, so the
    engine depends on this declaration only, never on an editor header.
*/
CreatedEditor createPluginEditor (AudioPluginAudioProcessor&);
