#include "editor/account/PaymentFlow.h"

#include "editor/PluginEditor.h"
#include "editor/account/PaylinkRule.h"
#include "editor/web/SystemBrowser.h"
#include "service/AccountRequests.h"

namespace yelt
{

namespace
{
    using SafeEditor = juce::Component::SafePointer<AudioPluginAudioProcessorEditor>;

    /** Runs a payment step on the message thread, while the window is still there. */
    template <typename Step>
    void postStep (SafeEditor safeEditor, Step step)
    {
        juce::MessageManager::callAsync ([safeEditor, step = std::move (step)]
        {
            if (auto* window = safeEditor.getComponent())
                step (window->paymentFlow);
        });
    }
}

void PaymentFlow::getAndOpenPaylink()
{
    // One request at a time: the flag stays set until the request's path has ended.
    if (editor.payLinkPageLoading)
        return;

    editor.payLinkPageLoading = true;
    editor.topPanel.creditsLink.setEnabled (false);
    editor.topPanel.menuButton->setEnabled (false);
    editor.processButton().setButtonEnabled (false);

    const SafeEditor safeEditor (&editor);

    editor.processorRef.checkInternetConnectionAndSetupBrowser (
        [safeEditor]
        {
            if (auto* window = safeEditor.getComponent())
                window->paymentFlow.onConnected();
        },
        [safeEditor] (const juce::String&)
        {
            postStep (safeEditor, [] (PaymentFlow& flow) { flow.noConnection(); });
        },
        false);
}

void PaymentFlow::onConnected()
{
    const SafeEditor safeEditor (&editor);

    // The replies come on the request's thread and only post; the window is tested on the
    // message thread, where it cannot be deleted meanwhile.
    getPayLink (editor.username, editor.accessToken, AudioPluginAudioProcessor::getHostAndWrapperString(),
                [safeEditor] (juce::String link)
                {
                    postStep (safeEditor, [link] (PaymentFlow& flow) { flow.showPaymentPage (link); });
                },
                [safeEditor] (juce::String)
                {
                    postStep (safeEditor, [] (PaymentFlow& flow) { flow.requestFailed(); });
                });
}

void PaymentFlow::showPaymentPage (const juce::String& link)
{
    // The rule looks at the link as the service sent it, before any decoding.
    if (! PaylinkRule::forThisBuild().accepts (link))
    {
        postStep (SafeEditor (&editor), [] (PaymentFlow& flow) { flow.invalidLink(); });
        editor.payLinkPageLoading = false;
        return;
    }

    editor.webVoiceBrowser.goToURL (urlDecode (link));
    editor.initialCheckPerformed = true;
    editor.voiceLibraryLoaded = false;

    editor.libraryButton().setButtonEnabled (true);
    editor.processButton().setButtonEnabled (editor.processorRef.canStartProcessing());

    // Cleared once the navigation has started, so the payment page's own finishing finds it clear.
    editor.payLinkPageLoading = false;
    enableTopBar();
    editor.openWebVoiceBrowser();
}

void PaymentFlow::noConnection()
{
    // The failed check has already given the library button its "Retry Connection".
    endWithoutPage (noConnectionText);
    editor.libraryButton().setButtonEnabled (true);
    editor.payLinkPageLoading = false;
}

void PaymentFlow::requestFailed()
{
    // Nothing was navigated, so the library stays the browser's current page.
    endWithoutPage (requestFailedText);
    restoreLibraryButton();
    editor.payLinkPageLoading = false;
}

void PaymentFlow::invalidLink()
{
    // The flag was cleared when the link was refused: a request started since then keeps it.
    endWithoutPage (invalidLinkText);
    restoreLibraryButton();
}

void PaymentFlow::endWithoutPage (const juce::String& status)
{
    enableTopBar();
    editor.processButton().setButtonEnabled (false);
    setStatus (status);
}

void PaymentFlow::restoreLibraryButton()
{
    // The check this flow ran left "Loading..." on a disabled button, which nothing else would
    // ever take back: it is given the caption of what the browser shows now.
    auto& button = editor.libraryButton();
    button.setButtonEnabled (true);

    if (button.getText() == "Loading...")
        button.setText (! editor.webVoiceBrowser.isVisible() ? "Show Voice Library"
                                                             : editor.voiceLibraryLoaded ? "Hide Voice Library"
                                                                                         : "Hide Payment Page");
}

void PaymentFlow::initiateStripePayment (const juce::String& link)
{
    // Opened without a shell, as one argument, and only once its decoded form is a plain web
    // address: a page could otherwise hand the system browser anything.
    if (const auto address = PaylinkRule::forThisBuild().addressToOpen (link); address.has_value() && SystemBrowser::open (*address))
        return;

    setStatus (invalidLinkText);
}

void PaymentFlow::setStatus (const juce::String& text)
{
    editor.processorRef.statusMessage = text;
    editor.visualizer.repaint();
}

void PaymentFlow::enableTopBar()
{
    editor.topPanel.creditsLink.setEnabled (true);
    editor.topPanel.menuButton->setEnabled (true);
}

} // namespace yelt
