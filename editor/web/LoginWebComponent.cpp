#include "editor/web/LoginWebComponent.h"

#include "editor/web/QuillvaneLinkActions.h"
#include "editor/web/WebViewOptions.h"
#include "editor/web/YeltLink.h"
#include "service/ServiceEndpoints.h"

namespace
{
    juce::WebBrowserComponent::Options loginViewOptions (const juce::File& webView2Loader)
    {
        auto options = yelt::webViewOptions (webView2Loader);

       #if JUCE_LINUX
        // WebKit honours window.close() only on a page with at most one history entry, and JUCE's
        // view has always loaded about:blank first, so a page's own close button would do
        // nothing. Here it follows the close link instead, under the same site-origin rule.
        // JUCE's Linux view runs user scripts only with its native integration on; no native
        // function, event or resource is offered to pages.
        options = options.withNativeIntegrationEnabled()
                         .withUserScript ("window.close = function () { window.location.href = 'yelt://closebrowser'; };");
       #endif

        return options;
    }
}

LoginWebComponent::LoginWebComponent (const juce::String& url, std::function<void()> onCloseIn, juce::File webView2Loader)
    : juce::WebBrowserComponent (loginViewOptions (webView2Loader)),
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
