#include "editor/web/LoginWebComponent.h"

#include "editor/web/QuillvaneLinkActions.h"
#include "editor/web/WebViewOptions.h"
#include "editor/web/YeltLink.h"
#include "service/ServiceEndpoints.h"

LoginWebComponent::LoginWebComponent (const juce::String& url, std::function<void()> onCloseIn, juce::File webView2Loader)
    : juce::WebBrowserComponent (yelt::webViewOptions (webView2Loader)),
      onClose (std::move (onCloseIn))
{
    if (url.isNotEmpty())
        goToURL (url);
}

LoginWebComponent::~LoginWebComponent()
{
    onClose = nullptr;
}

bool LoginWebComponent::pageAboutToLoad (const juce::String& newURL)
{
    if (! yelt::isYeltLink (newURL))
    {
        linkGate.pageAllowedToLoad (newURL);
        return true;
    }

    if (yelt::isCloseLink (newURL) && linkGate.linksHonoured (websiteBaseUrl()) && onClose)
        onClose();

    return false;
}

void LoginWebComponent::windowCloseRequest()
{
    if (onClose)
        onClose();
}

void LoginWebComponent::pageFinishedLoading (const juce::String& url)
{
    linkGate.pageFinishedLoading (url);
}

bool LoginWebComponent::pageLoadHadNetworkError (const juce::String&)
{
    return false;
}
