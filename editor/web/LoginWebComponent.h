#pragma once

#include "editor/web/SiteLinkGate.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

/** A page of the web site that can only be closed: the sign-up and password-reset pages over the
    login form. The page closes it with a "yelt://closebrowser" link or window.close(); every
    other "yelt://" link is cancelled without effect, and links count only while the page is the
    site's (yelt::SiteLinkGate).

    Message thread only. The editor keeps each one in a yelt::LazyWebView, which constructs it
    the first time it is shown.
*/
class LoginWebComponent : public juce::WebBrowserComponent
{
public:
    /** Loads `url` at once (nothing for ""). The loader file is used only by Windows' WebView2. */
    LoginWebComponent (const juce::String& url, std::function<void()> onClose, juce::File webView2Loader);
    ~LoginWebComponent() override;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void windowCloseRequest() override;
    void pageFinishedLoading (const juce::String& url) override;

    /** False: a failed load leaves the page as it was. JUCE's Linux view cannot tell a load that a
        newer one replaced from a real failure, and its error page would replace the newer load.
    */
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    std::function<void()> onClose;

private:
    yelt::SiteLinkGate linkGate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginWebComponent)
};
