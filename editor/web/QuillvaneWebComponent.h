#pragma once

#include "editor/web/QuillvaneLinkActions.h"
#include "editor/web/SiteLinkGate.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

/** The view of the voice library and the payment pages. Its pages talk to the editor through
    "yelt://" links, which are always cancelled and turned into the handlers' calls
    (yelt::runQuillvaneLinkAction), but only while the view's page is the site's
    (yelt::SiteLinkGate). The handlers inherited from yelt::QuillvaneLinkHandlers are its members
    onVoiceSelected, onAppleAppStore, onApplePaylink, onPayment, onVoiceChosen and onCloseBrowser.

    It starts blank: the editor loads its first page. Message thread only. The editor keeps it in
    a yelt::LazyWebView, which constructs it the first time it is shown.
*/
class QuillvaneWebComponent : public juce::WebBrowserComponent,
                              public yelt::QuillvaneLinkHandlers
{
public:
    /** The url argument is not used: the view loads nothing until told. onAppleAppStore and
        onApplePaylink stay empty. The loader file is used only by Windows' WebView2.
    */
    QuillvaneWebComponent (const juce::String& url,
                           std::function<void (juce::String, int)> onVoiceSelected,
                           std::function<void (juce::String)> onPayment,
                           std::function<void()> onVoiceChosen,
                           std::function<void()> onCloseBrowser,
                           std::function<void (juce::String)> onPageFinished,
                           juce::File webView2Loader);
    ~QuillvaneWebComponent() override;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;

    /** False: a failed load leaves the page as it was. JUCE's Linux view cannot tell a load that a
        newer one replaced from a real failure, and its error page would replace the newer load.
    */
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    /** Does nothing: a page cannot close this view that way. */
    void windowCloseRequest() override;

    /** Always "". */
    juce::String startAddress;

    std::function<void (juce::String url)> onPageFinished;

private:
    yelt::SiteLinkGate linkGate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillvaneWebComponent)
};
