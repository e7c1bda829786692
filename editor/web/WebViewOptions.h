#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace yelt
{

/** "YELT " followed by the plug-in's version: the site tells the plug-in's views by it. */
juce::String webViewUserAgent();

/** The browser options both of the plug-in's web views share. The WebView2 loader and profile
    folder exist only on Windows; elsewhere the loader argument is unused and the platform's
    default view is taken (WebKitGTK on Linux, which keeps cookies only in the view's own process).
*/
juce::WebBrowserComponent::Options webViewOptions (const juce::File& webView2Loader);

} // namespace yelt
