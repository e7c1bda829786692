#include "editor/web/WebViewOptions.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace yelt
{

namespace
{
   #if JUCE_LINUX || JUCE_BSD
    /** WebKit's JavaScript engine starts threads of its own in every process that loads it, this
        one included, and they outlive the views. JUCE closes the libraries it opened when it shuts
        down (the plug-in unloaded, a test or Standalone exiting), which unmaps the code those
        threads still run: the process crashes a moment later. Loaded once more here with
        RTLD_NODELETE, the engine stays mapped for the life of the process, whoever closes it.
    */
    void keepWebKitMapped()
    {
        [[maybe_unused]] static const bool kept = []
        {
            for (auto* name : { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so.37" })
                if (::dlopen (name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr)
                    return true;

            return false;
        }();
    }
   #endif
}

juce::String webViewUserAgent()
{
    return juce::String ("YELT ") + JucePlugin_VersionString;
}

juce::WebBrowserComponent::Options webViewOptions ([[maybe_unused]] const juce::File& webView2Loader)
{
    using Options = juce::WebBrowserComponent::Options;

   #if JUCE_LINUX || JUCE_BSD
    keepWebKitMapped();
   #endif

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
