#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/account/AccountFiles.h"
#include "editor/account/AccountFlow.h"
#include "editor/account/PaymentFlow.h"
#include "editor/account/VoiceLibraryBrowser.h"
#include "editor/account/LoginComponent.h"
#include "editor/panels/BottomPanel.h"
#include "editor/panels/TopPanel.h"
#include "editor/web/LazyWebView.h"
#include "editor/web/LoginWebComponent.h"
#include "editor/web/QuillvaneWebComponent.h"
#include "editor/widgets/AudioVisualizerComponent.h"
#include "editor/widgets/CustomPluginLookAndFeel.h"
#include "processor/EditorHooks.h"
#include "processor/PluginProcessor.h"
#include "processor/ara/compat/AudioProcessorEditorARAExtension.h"

#include <memory>
#include <vector>

/** The plug-in window.

    It owns every piece of the user interface (top bar, bottom panel, waveform view, login form,
    the three web views, each constructed only once it is first shown),
    the signed-in user's session, the window size and two hidden keyboard commands, and it is the
    processor's ProcessorEditorHooks: the processor's posted messages reach it only through those,
    while processorRef.editorRef points at it.

    It always opens logged out and restores a saved session from there, but only once it is first
    showing: JUCE's LV2 build step constructs the window just to ask isResizable, with the real home
    of whoever builds, so constructing it sends nothing and writes nothing. Until that first show it
    is logged out without a login form. Everything here runs on the message thread; callbacks that
    may outlive the window hold a SafePointer to it.
*/
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              public yelt::ara::AudioProcessorEditorARAExtension,
                                              public ProcessorEditorHooks,
                                              public juce::Timer
{
public:
    using TopPanel = ::TopPanel;
    using BottomPanel = ::BottomPanel;
    using ButtonGroup = ::ButtonGroup;
    using MiddleGroup = ::MiddleGroup;
    using SliderGroup = ::SliderGroup;

    /** One of the window's four sizes, as the "Scale Window" menu offers them. */
    struct EditorSize
    {
        int id;
        juce::String caption;
        int width;
        int height;
    };

    static constexpr int defaultSizeId = 2;
    static constexpr int minWidth = 829, minHeight = 310, maxWidth = 1365, maxHeight = 1155;

    /** The ARA editor extension gets `araProcessor` (null from createEditor, so the window never
        registers as an ARA editor view); every ARA choice asks the processor's isBoundToARA.
    */
    AudioPluginAudioProcessorEditor (juce::AudioProcessor* araProcessor, AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** Applies and stores one of the four sizes; an unknown id gives the "100%" size. */
    void setSizeById (int id);

    /** True once the first show has run the account flows (the session restored, or the login form
        shown) and written back an unusable stored size.
    */
    bool hasStartedOnFirstShow() const noexcept { return firstShowDone; }

    /** UI states of the capture (the CaptureState mirror). */
    void setArmedUi();
    void setNotArmedUi();

    /** Hides the sign-up and password-reset pages, ends their views with their browser processes
        (from a posted message: the views' own callbacks call this) and shows the login form again.
    */
    void closeLoginWebViews();

    //==============================================================================
    // Account flows: the two login states (yelt::AccountFlow).
    void loadLoggedOutUi()                      { accountFlow.loadLoggedOutUi(); }
    void showLoginUi()                          { accountFlow.showLoginUi(); }
    void onLoginSuccess (const juce::String& newUsername, const juce::String& newAccessToken,
                         const juce::String& /*uid*/, const juce::StringArray& /*availableModels*/)
                                                { accountFlow.onLoginSuccess (newUsername, newAccessToken); }
    void loadLoggedInUi()                       { accountFlow.loadLoggedInUi(); }
    void showVisualizer()                       { accountFlow.showVisualizer(); }
    void logout()                               { accountFlow.logout(); }

    /** The account poll: asks for the credits while logged in. */
    void timerCallback() override               { accountFlow.timerCallback(); }

    //==============================================================================
    // The voice library browser (yelt::VoiceLibraryBrowser) and the payment pages (yelt::PaymentFlow).
    void openWebVoiceBrowser()                  { voiceLibraryBrowser.openWebVoiceBrowser(); }
    void hideWebBrowser()                       { voiceLibraryBrowser.hideWebBrowser(); }
    void onVoiceSelected (juce::String voice, int cps) { voiceLibraryBrowser.onVoiceSelected (voice, cps); }
    void onVoiceChosen()                        { voiceLibraryBrowser.onVoiceChosen(); }
    void onPayment (juce::String link)          { initiateStripePayment (link); }
    void onCloseBrowser()                       { hideWebBrowser(); }
    void onPageFinished (juce::String /*url*/)  { voiceLibraryBrowser.onPageFinished(); }

    /** The credits label's click: the payment page in the web voice browser. */
    void getAndOpenPaylink()                    { paymentFlow.getAndOpenPaylink(); }
    /** A page's "payment" link: its address, still encoded, opened in the system browser. */
    void initiateStripePayment (const juce::String& link) { paymentFlow.initiateStripePayment (link); }

    //==============================================================================
    // Session and preferences files, in the "Yelt" folder of the application-data folder.
    static juce::File appDataFile (const juce::String& fileName)  { return AccountFiles::appDataFile (fileName); }
    static SavedSession readSessionFile()                        { return AccountFiles::readSessionFile(); }
    static bool writeSessionFile (const juce::String& user, const juce::String& token) { return AccountFiles::writeSessionFile (user, token); }
    static juce::var readPreferences()                           { return AccountFiles::readPreferences(); }
    static void writePreferences (const juce::var& preferences)  { AccountFiles::writePreferences (preferences); }
    static void savePreference (const juce::String& key, const juce::var& value) { AccountFiles::savePreference (key, value); }

    //==============================================================================
    // What the processor's posted messages ask of the window.
    void hostPlaybackStarted() override;
    void recordingStarted() override;
    void takeStopped (TakeEnd how) override;
    void captureRefreshed() override;
    void statusChanged() override;
    void processAvailabilityChanged() override;

    void connectivityCheckStarted() override;
    void connectivityCheckFailed() override;
    bool isLoggedIn() override;
    bool isVoiceLibraryLoaded() override;
    void loadVoiceLibrary (const juce::String& accessTokenForPage) override;
    void loginPagesLoaded() override;
    void voiceLibraryButtonReady (bool enabled) override;

    /** Asks the service for the account's credit balance; the reply is taken on the message
        thread, and only while this window and its processor are still there and the reply is the
        newest of the session that asked.
    */
    void doUpdateAccountInfo (bool clearStatus) override { accountFlow.doUpdateAccountInfo (clearStatus); }

    void lockControlsForUpload() override;
    void restoreControlsAfterUpload() override;
    void showMuteButton() override;

    /** The voice library's address: with a token, the token, the host description and the chosen
        voice in its query ("q", "c", "v"); without one, the bare page.
    */
    juce::String buildVoiceLibraryUrl (juce::String token, juce::String hostDescription) const
    {
        return voiceLibraryBrowser.buildVoiceLibraryUrl (token, hostDescription);
    }

    //==============================================================================
    // Reached directly by the panels and flows of the window (message thread only).
    AudioPluginAudioProcessor& processorRef;
    std::vector<EditorSize> editorSizes;
    CustomPluginLookAndFeel customLookAndFeel;
    bool signUpPageLoaded = false, resetPasswordPageLoaded = false;
    yelt::LazyWebView<LoginWebComponent> signUpWebView;
    yelt::LazyWebView<LoginWebComponent> resetPasswordWebView;
    bool payLinkPageLoading = false;
    yelt::LazyWebView<QuillvaneWebComponent> webVoiceBrowser;
    juce::String uploadFileName;
    juce::MemoryBlock uploadWav;
    juce::Label voiceLabel;
    juce::Slider transposeSlider, timingSlider;
    std::shared_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> timingAttachment, transposeAttachment;
    std::shared_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;
    TopPanel topPanel;
    BottomPanel bottomPanel;
    AudioVisualizerComponent visualizer;
    juce::String username, accessToken;
    bool voiceLibraryLoaded = false;
    bool initialCheckPerformed = false;
    int sizeID = defaultSizeId;
    juce::ComponentBoundsConstrainer constrainer;
    std::unique_ptr<LoginComponent> loginComponent;
    std::unique_ptr<juce::FileChooser> fileChooser;
    bool loggedIn = false;

    ModernButtonAnimated& processButton() const noexcept  { return *bottomPanel.middleGroup.processButton; }
    ModernButtonAnimated& libraryButton() const noexcept  { return *bottomPanel.middleGroup.libraryButton; }
    RecordButtonAnimated& recordButton() const noexcept   { return *bottomPanel.buttonGroup.recordButton; }

    // The flows hold only a reference to the window and start nothing on their own.
    yelt::AccountFlow accountFlow { *this };
    yelt::VoiceLibraryBrowser voiceLibraryBrowser { *this };
    yelt::PaymentFlow paymentFlow { *this };

private:
    /** Told when the window, or any of its parents, is shown, hidden or put on a peer: in JUCE's
        LV2 UI wrapper and in the Standalone only a parent of the window becomes visible, so the
        window's own visibilityChanged would not hear of it.
    */
    class FirstShowWatcher final : public juce::ComponentMovementWatcher
    {
    public:
        explicit FirstShowWatcher (AudioPluginAudioProcessorEditor& w) : ComponentMovementWatcher (&w), window (w) {}

        using ComponentMovementWatcher::componentMovedOrResized;
        using ComponentMovementWatcher::componentVisibilityChanged;

        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override       { window.postFirstShowIfShowing(); }
        void componentVisibilityChanged() override { window.postFirstShowIfShowing(); }

    private:
        AudioPluginAudioProcessorEditor& window;
    };

    void postFirstShowIfShowing();
    void startOnFirstShow();
    void applySizeById (int id);
    const EditorSize& sizeEntryFor (int id) const;
    void applyBounds (const EditorSize& size);
    void setSizeLimits();
    void enableProcessIfPossible();

    // Message thread only: the stored "sizeID" gives no size, and the first show stores the one applied.
    bool storedSizeNeedsWriteBack = false;
    // Message thread only: the first-show step is posted and not yet run; it has run.
    bool firstShowPosted = false, firstShowDone = false;
    FirstShowWatcher firstShowWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
