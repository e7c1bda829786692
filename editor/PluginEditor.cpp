#include "editor/PluginEditor.h"

#include "service/AccountRequests.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadThread.h"

namespace
{
    constexpr double fixedAspectRatio = 975.0 / 825.0;
    constexpr int topBarHeight = 100;
    constexpr int bottomPanelHeight = 160;

    constexpr const char* webView2LoaderName = "WebView2Loader.dll";
    constexpr const char* pauseScript = "if (pauseIfPlaying) pauseIfPlaying();";

    /** Ends the processor's processing state unless one of its uploads is under way: nothing else
        would end it for a Process click whose window closed before its connectivity check answered.
    */
    void endProcessingUnlessUploading (AudioPluginAudioProcessor& processor)
    {
        if (auto* pool = UploadPool::getInstanceWithoutCreating())
            pool->endProcessingUnlessUploading (processor);
        else
            processor.isProcessing = false;
    }
}

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (juce::AudioProcessor* araProcessor, AudioPluginAudioProcessor& p)
    : AudioProcessorEditor (p),
      AudioProcessorEditorARAExtension (araProcessor),
      processorRef (p),
      editorSizes { { 1, "85%", 829, 701 }, { 2, "100%", 975, 825 }, { 3, "120%", 1170, 990 }, { 4, "140%", 1365, 1155 } },
      // The views start their browser processes only when first shown: JUCE's LV2 build step
      // constructs this window with no display at all. A login page's view is made again at each
      // visit after a close, and asks for its address then.
      signUpWebView ([this, loader = appDataFile (webView2LoaderName)]
                     {
                         return std::make_unique<LoginWebComponent> (accountFlow.signUpAddress(), [this] { closeLoginWebViews(); }, loader);
                     }),
      resetPasswordWebView ([this, loader = appDataFile (webView2LoaderName)]
                            {
                                return std::make_unique<LoginWebComponent> (yelt::AccountFlow::resetPasswordAddress(),
                                                                            [this] { closeLoginWebViews(); }, loader);
                            }),
      // The view lives inside this window, so its handlers may hold the window itself.
      webVoiceBrowser ([this, loader = appDataFile (webView2LoaderName)]
                       {
                           return std::make_unique<QuillvaneWebComponent> ("about:blank",
                                                                           [this] (juce::String voice, int cps) { onVoiceSelected (voice, cps); },
                                                                           [this] (juce::String link) { onPayment (link); },
                                                                           [this] { onVoiceChosen(); },
                                                                           [this] { onCloseBrowser(); },
                                                                           [this] (juce::String url) { onPageFinished (url); },
                                                                           loader);
                       }),
      topPanel (*this, p),
      bottomPanel (*this),
      visualizer (p, [] (const std::string&) {})
{
    setLookAndFeel (&customLookAndFeel);
    processorRef.internetConnected = false;
    endProcessingUnlessUploading (processorRef);
    setWantsKeyboardFocus (true);

    addChildComponent (signUpWebView);
    addChildComponent (resetPasswordWebView);

    setBufferedToImage (true);

    // Only a host that binds the plug-in through ARA sizes the window; otherwise the user picks
    // one of the four sizes, which all keep this aspect ratio.
    setConstrainer (&constrainer);
    setResizable (processorRef.isBoundToARA(), false);

    if (! processorRef.isBoundToARA())
        constrainer.setFixedAspectRatio (fixedAspectRatio);

    // Applied, not stored: constructing the window writes nothing. A stored id that gives no size
    // is written back on the first show.
    if (processorRef.wrapperType != juce::AudioProcessor::wrapperType_AudioUnitv3)
    {
        const auto stored = AccountFiles::readStoredSize();
        sizeID = stored.id;
        storedSizeNeedsWriteBack = stored.unusable;
    }

    applySizeById (sizeID);

    setSizeLimits();
    applyBounds (sizeEntryFor (sizeID));

    // The account flows (session restore, login form, checks, poll) start on the first show:
    // firstShowWatcher.
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    stopTimer();

    // A host may open a second window before it closes the first: only our own pointer is cleared.
    ProcessorEditorHooks* self = this;
    processorRef.editorRef.compare_exchange_strong (self, nullptr);

    // A Process click still waiting for its connectivity check would never hear the outcome now.
    endProcessingUnlessUploading (processorRef);

    // The attachments are declared before the panels, so they would outlive the top bar's mute
    // button and unhook themselves from a deleted button: they go first.
    muteAttachment.reset();
    timingAttachment.reset();
    transposeAttachment.reset();

    setLookAndFeel (nullptr);
    transposeSlider.setLookAndFeel (nullptr);
    timingSlider.setLookAndFeel (nullptr);
    voiceLibraryLoaded = false;
}

//==============================================================================
void AudioPluginAudioProcessorEditor::paint (juce::Graphics&)
{
    // The children cover the whole window.
}

void AudioPluginAudioProcessorEditor::resized()
{
    auto w = getWidth();
    auto h = getHeight();

    const auto top = juce::jmin (h, topBarHeight);
    topPanel.setBounds (0, 0, w, top);

    const auto bottom = juce::jmin (h - top, bottomPanelHeight);
    bottomPanel.setBounds (0, h - bottom, w, bottom);

    visualizer.setBounds (0, top, w, h - top - bottom);
    webVoiceBrowser.setBounds (visualizer.getBounds());
    visualizer.refreshWaveform();

    // Back into the size limits (and the aspect ratio, when set) after a host's resize.
    constrainer.setBoundsForComponent (this, getBounds(), false, false, false, false);
    w = getWidth();
    h = getHeight();

    if (loginComponent != nullptr)
        loginComponent->setBounds (0, 0, w, h);

    signUpWebView.setBounds (0, 0, w, h);
    resetPasswordWebView.setBounds (0, 0, w, h);
}

bool AudioPluginAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // X11 reports letter keys in lower case.
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    const auto mods = key.getModifiers();
    const bool unmodified = ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();

    if (code == 'H' && unmodified)
    {
        webVoiceBrowser.refresh();
        return true;
    }

    // There is no cookie store to clear here (the views keep cookies only while the window is
    // open), so J goes on to the page like any other key.
    return webVoiceBrowser.keyPressed (key);
}

//==============================================================================
const AudioPluginAudioProcessorEditor::EditorSize& AudioPluginAudioProcessorEditor::sizeEntryFor (int id) const
{
    for (const auto& size : editorSizes)
        if (size.id == id)
            return size;

    return sizeEntryFor (defaultSizeId);
}

void AudioPluginAudioProcessorEditor::applyBounds (const EditorSize& size)
{
    setBounds (getX(), getY(), size.width, size.height);
}

void AudioPluginAudioProcessorEditor::setSizeLimits()
{
    constrainer.setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
}

void AudioPluginAudioProcessorEditor::setSizeById (int id)
{
    // An AUv3's host sizes it, and it keeps no preferences.
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_AudioUnitv3)
    {
        id = defaultSizeId;
    }
    else
    {
        savePreference ("sizeID", id);
        storedSizeNeedsWriteBack = false;
    }

    applySizeById (id);
}

void AudioPluginAudioProcessorEditor::applySizeById (int id)
{
    sizeID = id;
    applyBounds (sizeEntryFor (id));
    setSizeLimits();
    resized();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::postFirstShowIfShowing()
{
    if (firstShowDone || firstShowPosted || ! isShowing())
        return;

    // Not from inside JUCE's hierarchy callbacks: the flows add and remove this window's children.
    firstShowPosted = true;
    juce::MessageManager::callAsync ([safeWindow = juce::Component::SafePointer<AudioPluginAudioProcessorEditor> (this)]
    {
        if (auto* window = safeWindow.getComponent())
            window->startOnFirstShow();
    });
}

void AudioPluginAudioProcessorEditor::startOnFirstShow()
{
    firstShowPosted = false;

    // Hidden again before this message ran: the next showing posts it again.
    if (firstShowDone || ! isShowing())
        return;

    firstShowDone = true;

    if (std::exchange (storedSizeNeedsWriteBack, false))
        savePreference ("sizeID", sizeID);

    if (loggedIn)
        loadLoggedInUi();
    else
        loadLoggedOutUi();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::setArmedUi()
{
    {
        // Under the callback lock: a block that has just begun a take keeps it (its start message
        // follows and shows it); otherwise the next playing block begins one.
        const juce::ScopedLock lock (processorRef.getCallbackLock());

        if (! processorRef.recordData)
            processorRef.recordArmed = true;
    }

    recordButton().setText ("Armed");
    recordButton().setArmedLook (true);
}

void AudioPluginAudioProcessorEditor::setNotArmedUi()
{
    const auto standalone = processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    recordButton().setText (standalone ? "Open" : (processorRef.isBoundToARA() ? "Capture" : "Record"));

    processorRef.armToggleOn = false;

    if (recordButton().hasArmedLook())
        recordButton().setArmedLook (false);

    {
        // From here on no block can begin a take.
        const juce::ScopedLock lock (processorRef.getCallbackLock());
        processorRef.recordArmed = false;
    }

    // One that began before ends by the one rule: saved once, reported once.
    processorRef.stopTakeFromRecordButton();

    if (recordButton().hasRecordingLook())
        recordButton().setRecordingLook (false);

    enableProcessIfPossible();
}

void AudioPluginAudioProcessorEditor::closeLoginWebViews()
{
    signUpWebView.setVisible (false);
    resetPasswordWebView.setVisible (false);

    // A closed page gives back its browser processes and their memory; the next visit starts its
    // view afresh at the page's address. Called from inside the view's own callback, so the
    // holders end the views from a posted message.
    signUpWebView.endView();
    resetPasswordWebView.endView();

    if (loginComponent != nullptr)
        loginComponent->setVisible (true);
}

void AudioPluginAudioProcessorEditor::enableProcessIfPossible()
{
    processButton().setButtonEnabled (processorRef.canStartProcessing());
}

//==============================================================================
void AudioPluginAudioProcessorEditor::hostPlaybackStarted()
{
    // Pauses a voice preview playing in the library page; nothing runs before the page exists.
    webVoiceBrowser.evaluateJavascript (pauseScript);
}

void AudioPluginAudioProcessorEditor::recordingStarted()
{
    // The take may already have ended before this message ran; its stop message shows that.
    if (! processorRef.recordData)
        return;

    processButton().setButtonEnabled (false);
    topPanel.menuButton->setEnabled (false);
    visualizer.reset();

    if (! processorRef.isBoundToARA())
        topPanel.muteButton.setVisible (false);

    recordButton().setText ("Recording");
    recordButton().setRecordingLook (true);
    visualizer.startContinuousRepaint();
}

void AudioPluginAudioProcessorEditor::takeStopped (TakeEnd)
{
    // Every ending of a take leaves the window in the same state, whoever ended it.
    setNotArmedUi();

    if (! processorRef.isBoundToARA())
        topPanel.muteButton.setEnabled (true);

    topPanel.menuButton->setEnabled (! processorRef.isProcessing);
    visualizer.stopContinuousRepaint();
    visualizer.refreshWaveform();
}

void AudioPluginAudioProcessorEditor::captureRefreshed()
{
    visualizer.refreshWaveform();
}

void AudioPluginAudioProcessorEditor::statusChanged()
{
    visualizer.repaint();
}

void AudioPluginAudioProcessorEditor::processAvailabilityChanged()
{
    enableProcessIfPossible();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::connectivityCheckStarted()
{
    libraryButton().setText ("Loading...");
    libraryButton().setButtonEnabled (false);
}

void AudioPluginAudioProcessorEditor::connectivityCheckFailed()
{
    libraryButton().setButtonEnabled (true);
    libraryButton().setText ("Retry Connection");
    visualizer.refreshWaveform();
}

bool AudioPluginAudioProcessorEditor::isLoggedIn()
{
    return loggedIn;
}

bool AudioPluginAudioProcessorEditor::isVoiceLibraryLoaded()
{
    return voiceLibraryLoaded;
}

void AudioPluginAudioProcessorEditor::loadVoiceLibrary (const juce::String& accessTokenForPage)
{
    // The view need not exist yet: its holder loads the address once the view is first shown.
    webVoiceBrowser.goToURL (buildVoiceLibraryUrl (accessTokenForPage, AudioPluginAudioProcessor::getHostAndWrapperString()));
    voiceLibraryLoaded = true;
}

void AudioPluginAudioProcessorEditor::loginPagesLoaded()
{
    signUpPageLoaded = true;
    resetPasswordPageLoaded = true;
}

void AudioPluginAudioProcessorEditor::voiceLibraryButtonReady (bool enabled)
{
    libraryButton().setText ("Show Voice Library");
    libraryButton().setButtonEnabled (enabled);
}

void AudioPluginAudioProcessorEditor::lockControlsForUpload()
{
    processButton().setButtonEnabled (false);
    topPanel.creditsLink.setEnabled (false);
    transposeSlider.setEnabled (false);
    topPanel.menuButton->setEnabled (false);
    timingSlider.setEnabled (false);
    topPanel.muteButton.setEnabled (false);
    libraryButton().setButtonEnabled (false);
    libraryButton().setText ("Show Voice Library");
}

void AudioPluginAudioProcessorEditor::restoreControlsAfterUpload()
{
    // Not simply enabled: a take armed before Process may be recording by now. Its menu (Log Out,
    // the window sizes) and, unless bound to ARA, its mute button stay locked: takeStopped gives
    // them back. Bound to ARA a take leaves the mute button alone, and so does its end.
    const bool recording = processorRef.recordData;
    enableProcessIfPossible();
    libraryButton().setButtonEnabled (true);
    recordButton().setButtonEnabled (true);
    topPanel.creditsLink.setEnabled (true);
    topPanel.menuButton->setEnabled (! recording);
    topPanel.muteButton.setEnabled (! recording || processorRef.isBoundToARA());
    transposeSlider.setEnabled (true);
    timingSlider.setEnabled (true);
    visualizer.refreshWaveform();
}

void AudioPluginAudioProcessorEditor::showMuteButton()
{
    // Only shows where the top bar holds it (not bound to ARA, not in the Standalone).
    topPanel.muteButton.setVisible (true);
}

//==============================================================================
CreatedEditor createPluginEditor (AudioPluginAudioProcessor& processor)
{
    auto* editor = new AudioPluginAudioProcessorEditor (nullptr, processor);
    return { editor, editor };
}
