#include "editor/web/WebViewOptions.h"

namespace yelt
{

juce::String webViewUserAgent()
{
    return juce::String ("YELT ") + JucePlugin_VersionString;
}

juce::WebBrowserComponent::Options webViewOptions ([[maybe_unused]] const juce::File& webView2Loader)
{
    using Options = juce::WebBrowserComponent::Options;

    auto options = Options{}
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withUserAgent (webViewUserAgent());

   #if JUCE_WINDOWS
    const auto profileFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Yelt");

    options = options.withBackend (Options::Backend::webview2)
                     .withWinWebView2Options (Options::WinWebView2{}
                                                  .withDLLLocation (webView2Loader)
                                                  .withUserDataFolder (profileFolder)
                                                  .withStatusBarDisabled()
                                                  .withBackgroundColour (juce::Colours::black)
                                                  .withBuiltInErrorPageDisabled());
   #endif

    return options;
}

} // namespace yelt
