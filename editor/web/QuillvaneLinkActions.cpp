#include "editor/web/QuillvaneLinkActions.h"

#include "editor/web/SystemBrowser.h"

namespace yelt
{

namespace
{
    template <typename Callback, typename... Args>
    void callIfSet (const Callback& callback, Args&&... args)
    {
        if (callback)
            callback (std::forward<Args> (args)...);
    }
}

void runQuillvaneLinkAction (const YeltLink& link, const QuillvaneLinkHandlers& handlers,
                             const juce::String& siteBaseUrl)
{
    const auto& action = link.action;

    if (action == "selectvoice")
    {
        // A missing "cps" parameter becomes "", which atoiSaturated reads as 0; onVoiceChosen
        // still runs when onVoiceSelected is empty.
        callIfSet (handlers.onVoiceSelected, link.argument, atoiSaturated (link.firstParameter ("cps").value_or ("")));
        callIfSet (handlers.onVoiceChosen);
    }
    else if (action == "appleAppStore")
    {
        callIfSet (handlers.onAppleAppStore, link.argument);
    }
    else if (action == "applePaylink")
    {
        callIfSet (handlers.onApplePaylink);
    }
    else if (action == "payment")
    {
        callIfSet (handlers.onPayment, link.argument);
    }
    else if (action == "closebrowser")
    {
        callIfSet (handlers.onCloseBrowser);
    }
    else if (action == "update")
    {
        SystemBrowser::open (siteBaseUrl + "/" + link.argument);
    }
}

bool isCloseLink (const juce::String& address)
{
    return address.startsWith ("yelt://closebrowser");
}

} // namespace yelt
