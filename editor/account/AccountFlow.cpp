#include "editor/account/AccountFlow.h"

#include "editor/PluginEditor.h"
#include "service/AccountRequests.h"
#include "service/ServiceEndpoints.h"

namespace yelt
{

namespace
{
    using SafeEditor = juce::Component::SafePointer<AudioPluginAudioProcessorEditor>;

    constexpr const char* noReplyText = "failed to make request";
}

juce::String AccountFlow::signUpAddress() const
{
    return editor.processorRef.buildSignUpUrl();
}

juce::String AccountFlow::resetPasswordAddress()
{
    return websiteBaseUrl() + "/plugin/reset-password";
}

//==============================================================================
void AccountFlow::loadLoggedOutUi()
{
    auto& processor = editor.processorRef;
    const auto session = AudioPluginAudioProcessorEditor::readSessionFile();

    // Kept even when the session is then refused: the connectivity check reads it.
    processor.accessToken = session.accessToken;

    if (session.username.isNotEmpty() && session.accessToken.isNotEmpty())
    {
        editor.username = session.username;
        editor.accessToken = session.accessToken;
        editor.loggedIn = true;
        infoRequests.startSession();
        loadLoggedInUi();
    }
    else
    {
        showLoginUi();
    }

    // A window closed and opened again during the check must not hear this one's outcome.
    processor.checkInternetConnectionAndSetupBrowser (
        [safeEditor = SafeEditor (&editor)]
        {
            if (auto* window = safeEditor.getComponent())
                window->signUpPageLoaded = window->resetPasswordPageLoaded = true;
        },
        [safeEditor = SafeEditor (&editor)] (const juce::String&)
        {
            if (auto* window = safeEditor.getComponent())
                window->signUpPageLoaded = window->resetPasswordPageLoaded = false;
        },
        true);
}

void AccountFlow::showLoginUi()
{
    if (editor.visualizer.isVisible())
        editor.removeChildComponent (&editor.visualizer);

    const SafeEditor safeEditor (&editor);

    auto onLoginSucceeded = [safeEditor] (const juce::String& user, const juce::String& token, const juce::String& uid,
                                          const juce::StringArray& availableModels)
    {
        // On the request's thread: only copies travel on, and the window may be gone when they arrive.
        juce::MessageManager::callAsync ([safeEditor, user, token, uid, availableModels]
        {
            if (auto* window = safeEditor.getComponent())
                window->onLoginSuccess (user, token, uid, availableModels);
        });
    };

    auto onSignUp = [safeEditor]
    {
        if (auto* window = safeEditor.getComponent())
            window->accountFlow.showLoginPage (window->signUpWebView, window->signUpPageLoaded,
                                               window->accountFlow.signUpAddress());
    };

    auto onForgotPassword = [safeEditor]
    {
        if (auto* window = safeEditor.getComponent())
            window->accountFlow.showLoginPage (window->resetPasswordWebView, window->resetPasswordPageLoaded,
                                               resetPasswordAddress());
    };

    auto checkConnection = [safeEditor] (std::function<void()> onConnected, std::function<void (const juce::String&)> onFailed)
    {
        if (auto* window = safeEditor.getComponent())
            window->processorRef.checkInternetConnectionAndSetupBrowser (std::move (onConnected), std::move (onFailed), true);
    };

    editor.loginComponent = std::make_unique<LoginComponent> (std::move (onLoginSucceeded), onSignUp, onForgotPassword,
                                                              std::move (checkConnection));
    editor.loginComponent->setBounds (0, 0, editor.getWidth(), editor.getHeight());
    editor.addAndMakeVisible (*editor.loginComponent);
}

void AccountFlow::showLoginPage (LazyWebViewHolder& page, bool& pageLoaded, const juce::String& address)
{
    // The view's own address, not a reload: after a failed load a reload would repeat whatever
    // the view holds (an error page, or nothing).
    if (! pageLoaded)
    {
        page.goToURL (address);
        pageLoaded = true;
    }

    if (editor.loginComponent != nullptr)
        editor.loginComponent->setVisible (false);

    page.setVisible (true);
    page.toFront (false);
}

void AccountFlow::onLoginSuccess (const juce::String& newUsername, const juce::String& newAccessToken)
{
    if (editor.loggedIn)
        return;

    editor.username = newUsername;
    editor.accessToken = newAccessToken;
    editor.processorRef.accessToken = newAccessToken;
    editor.loggedIn = true;
    infoRequests.startSession();

    AudioPluginAudioProcessorEditor::writeSessionFile (newUsername, newAccessToken);

    // Still hidden: the page is ready when the library button is first pressed.
    editor.webVoiceBrowser.goToURL (editor.buildVoiceLibraryUrl (newAccessToken, AudioPluginAudioProcessor::getHostAndWrapperString()));

    if (editor.loginComponent != nullptr)
    {
        editor.removeChildComponent (editor.loginComponent.get());
        editor.loginComponent.reset();
    }

    loadLoggedInUi();
}

void AccountFlow::loadLoggedInUi()
{
    auto& processor = editor.processorRef;
    auto& topPanel = editor.topPanel;
    auto& muteButton = topPanel.muteButton;
    auto& menuButton = *topPanel.menuButton;
    auto& recordButton = editor.recordButton();
    auto& processButton = editor.processButton();
    const bool boundToARA = processor.isBoundToARA();
    const bool processing = processor.isProcessing;

    const SafeEditor safeEditor (&editor);

    processor.checkInternetConnectionAndSetupBrowser (
        [safeEditor]
        {
            if (auto* window = safeEditor.getComponent())
            {
                window->libraryButton().setText ("Show Voice Library");
                window->libraryButton().setButtonEnabled (! window->processorRef.isProcessing);
            }
        },
        [safeEditor] (const juce::String&)
        {
            if (auto* window = safeEditor.getComponent())
            {
                window->libraryButton().setText ("Retry Connection");
                window->libraryButton().setButtonEnabled (! window->processorRef.isProcessing);
            }
        },
        false);

    if (! boundToARA)
        muteButton.setVisible (processor.muteProcessed);

    topPanel.creditsLink.setButtonText ("Credits: " + juce::String (processor.credits.load()));

    if (editor.loginComponent != nullptr)
    {
        editor.removeChildComponent (editor.loginComponent.get());
        editor.loginComponent.reset();
    }

    // A click flips the button and its attachment makes that one gesture of "mute". The host's
    // changes reach the button through the same attachment, which sets the toggle with a click
    // notification that nothing else hears, so they are never sent back as a click. Bound to ARA
    // the host owns playback: a click does not flip the button, and so changes nothing.
    if (! boundToARA)
        muteButton.setClickingTogglesState (true);

    auto& state = processor.parameterState;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    editor.transposeAttachment = state.getParameter ("transpose") != nullptr
                                     ? std::make_shared<SliderAttachment> (state, "transpose", editor.transposeSlider)
                                     : nullptr;
    editor.timingAttachment = state.getParameter ("timing") != nullptr
                                  ? std::make_shared<SliderAttachment> (state, "timing", editor.timingSlider)
                                  : nullptr;
    // The old attachment unhooks from the button before the new one hooks on.
    editor.muteAttachment.reset();
    editor.muteAttachment = state.getParameter ("mute") != nullptr
                                ? std::make_shared<ButtonAttachment> (state, "mute", muteButton)
                                : nullptr;

    recordButton.setButtonEnabled (true);
    topPanel.creditsLink.setEnabled (! processing);
    menuButton.setEnabled (! processing);

    processButton.setText ("Process");
    processButton.setButtonEnabled (processor.canStartProcessing());

    if (! processor.recordData && processor.recordArmed)
        editor.setArmedUi();

    if (processor.recordData)
    {
        recordButton.setText ("Recording");
        recordButton.setRecordingLook (true);

        if (! boundToARA)
            muteButton.setEnabled (false);

        processButton.setButtonEnabled (false);
        menuButton.setEnabled (false);
    }
    else if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        recordButton.setText ("Open");
    }
    else if (boundToARA)
    {
        recordButton.setText ("Capture");
    }
    else if (! processor.armToggleOn)
    {
        recordButton.setText ("Record");
    }

    if (const auto chosen = processor.getVoiceChoice().voice; chosen.isNotEmpty())
        editor.voiceLabel.setText ("Voice: " + chosen, juce::dontSendNotification);

    if (! boundToARA)
    {
        // Against a state reload on the host's thread, which sets the two together.
        const juce::ScopedLock lock (processor.getTakeStateLock());

        if (processor.prevProc)
            processor.muteProcessed = true;
    }

    if (! processor.muteProcessed && boundToARA && processor.araLenSecs > 0.0)
        editor.visualizer.refreshWaveform();

    editor.setWantsKeyboardFocus (true);

    editor.addAndMakeVisible (editor.bottomPanel);
    editor.addAndMakeVisible (editor.topPanel);
    editor.addChildComponent (editor.webVoiceBrowser);

    editor.libraryButton().setText ("Show Voice Library");

    editor.addAndMakeVisible (editor.visualizer);
    showVisualizer();

    doUpdateAccountInfo (true);

    // A running poll starts again from zero.
    editor.startTimer (pollPeriodMs());

    if (processing)
    {
        processButton.setButtonEnabled (false);
        recordButton.setButtonEnabled (false);
        editor.libraryButton().setButtonEnabled (false);
        editor.timingSlider.setEnabled (false);
        editor.transposeSlider.setEnabled (false);

        if (! boundToARA)
            muteButton.setEnabled (false);
    }
}

void AccountFlow::showVisualizer()
{
    editor.visualizer.setVisible (true);
    editor.visualizer.refreshWaveform();
}

void AccountFlow::logout()
{
    editor.stopTimer();
    editor.loggedIn = false;
    infoRequests.endSession();
    editor.accessToken = {};
    editor.username = {};
    editor.processorRef.credits = 0;

    AudioPluginAudioProcessorEditor::appDataFile (AccountFiles::sessionFileName).deleteFile();

    if (editor.webVoiceBrowser.isVisible())
        editor.hideWebBrowser();

    showLoginUi();
}

//==============================================================================
void AccountFlow::doUpdateAccountInfo (bool clearStatus)
{
    // The replies come on the request's thread; everything they change waits for the message
    // thread, where the window and the processor can be checked without racing their deletion,
    // and where the ticket tells whether the reply is still the newest of the session.
    const SafeEditor safeEditor (&editor);
    const juce::WeakReference<AudioPluginAudioProcessor> processor (&editor.processorRef);
    const auto ticket = infoRequests.nextRequest();

    getInfo (editor.username, editor.accessToken,
             [safeEditor, processor, clearStatus, ticket] (juce::uint64 balance, juce::StringArray)
             {
                 juce::MessageManager::callAsync ([safeEditor, processor, clearStatus, ticket, balance]
                 {
                     if (auto* window = safeEditor.getComponent(); window != nullptr && processor.get() != nullptr)
                         window->accountFlow.onAccountInfo (ticket, balance, clearStatus);
                 });
             },
             [safeEditor, processor, ticket] (juce::String message)
             {
                 juce::MessageManager::callAsync ([safeEditor, processor, ticket, message]
                 {
                     if (auto* window = safeEditor.getComponent(); window != nullptr && processor.get() != nullptr)
                         window->accountFlow.onAccountInfoFailed (ticket, message);
                 });
             });
}

void AccountFlow::onAccountInfo (AccountInfoSequence::Ticket ticket, juce::uint64 balance, bool clearStatus)
{
    if (! infoRequests.replyCounts (ticket))
        return;

    auto& processor = editor.processorRef;
    processor.credits = balance;

    // An upload's own "Processing..." line stays until the upload ends.
    if (clearStatus && balance != 0 && processor.statusMessage != "Processing...")
    {
        processor.statusMessage = {};
        editor.statusChanged();
    }

    editor.topPanel.creditsLink.setButtonText ("Credits: " + juce::String (balance));
}

void AccountFlow::onAccountInfoFailed (AccountInfoSequence::Ticket ticket, const juce::String& message)
{
    if (! infoRequests.replyCounts (ticket))
        return;

    // No reply at all: the session stands, and the next poll asks again.
    if (message == noReplyText)
    {
        editor.topPanel.creditsLink.setButtonText ("Updating...");
        return;
    }

    // The service refused the session: back to the login form. "session.dat" stays, and the
    // poll keeps running but asks nothing while logged out.
    editor.loggedIn = false;
    infoRequests.endSession();

    if (editor.webVoiceBrowser.isVisible())
        editor.hideWebBrowser();

    showLoginUi();
}

void AccountFlow::timerCallback()
{
    if (editor.loggedIn)
        doUpdateAccountInfo (true);
}

} // namespace yelt
