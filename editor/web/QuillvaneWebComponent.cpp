#include "editor/web/QuillvaneWebComponent.h"

#include "editor/web/WebViewOptions.h"
#include "editor/web/YeltLink.h"
#include "service/ServiceEndpoints.h"

QuillvaneWebComponent::QuillvaneWebComponent (const juce::String&,
                                              std::function<void (juce::String, int)> onVoiceSelectedIn,
                                              std::function<void (juce::String)> onPaymentIn,
                                              std::function<void()> onVoiceChosenIn,
                                              std::function<void()> onCloseBrowserIn,
                                              std::function<void (juce::String)> onPageFinishedIn,
                                              juce::File webView2Loader)
    : juce::WebBrowserComponent (yelt::webViewOptions (webView2Loader)),
      onPageFinished (std::move (onPageFinishedIn))
{
    // These handlers are members of the QuillvaneLinkHandlers base, so they are assigned here
    // rather than in the initialiser list.
    onVoiceSelected = std::move (onVoiceSelectedIn);
    onPayment = std::move (onPaymentIn);
    onVoiceChosen = std::move (onVoiceChosenIn);
    onCloseBrowser = std::move (onCloseBrowserIn);
}

QuillvaneWebComponent::~QuillvaneWebComponent()
{
    // Assigning a default QuillvaneLinkHandlers to the base part empties all six handlers at once.
    static_cast<yelt::QuillvaneLinkHandlers&> (*this) = {};
    onPageFinished = nullptr;
    startAddress = {};
}

bool QuillvaneWebComponent::pageAboutToLoad (const juce::String& newURL)
{
    if (! yelt::isYeltLink (newURL))
    {
        linkGate.pageAllowedToLoad (newURL);
        return true;
    }

    // Read once, so the gate and the "update" action use the same site address.
    const auto site = websiteBaseUrl();

    // A refused gate or an unparsable link is dropped without effect; the navigation is cancelled
    // either way.
    if (linkGate.linksHonoured (site))
        if (const auto link = yelt::parseYeltLink (newURL))
            yelt::runQuillvaneLinkAction (*link, *this, site);

    return false;
}

void QuillvaneWebComponent::pageFinishedLoading (const juce::String& url)
{
    linkGate.pageFinishedLoading (url);

    if (onPageFinished)
        onPageFinished (url);
}

bool QuillvaneWebComponent::pageLoadHadNetworkError (const juce::String&)
{
    return false;
}

void QuillvaneWebComponent::windowCloseRequest()
{
}
