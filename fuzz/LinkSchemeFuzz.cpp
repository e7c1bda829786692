#include "FuzzEntryPoints.h"
#include "FuzzEnvironment.h"

#include "common/TextChecks.h"
#include "editor/account/PaylinkRule.h"
#include "editor/account/VoiceSelection.h"
#include "editor/web/QuillvaneLinkActions.h"
#include "editor/web/SiteLinkGate.h"
#include "editor/web/SystemBrowser.h"
#include "service/AccountRequests.h"
#include "service/ServiceEndpoints.h"

namespace yelt::fuzz
{

int linkScheme (const std::uint8_t* data, std::size_t size)
{
    // A web view hands addresses over as text.
    if (! isStrictUtf8 (data, size))
        return 0;

    // An "update" link opens the system browser: here it only counts.
    static SystemBrowser::ScopedOpener noBrowser ([] (const juce::String&) {});

    // The UTF-8 check above lets the byte count be used directly as the string's length.
    const auto address = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto site = websiteBaseUrl();

    isCloseLink (address);
    SystemBrowser::canOpen (address);
    WebOrigin::of (address);

    // The gate is called in the order a page load calls it: asked to load, told it has finished,
    // then asked which links are honoured.
    SiteLinkGate gate;
    gate.pageAllowedToLoad (address);
    gate.pageFinishedLoading (address);
    gate.linksHonoured (site);

    if (const auto link = parseYeltLink (address))
    {
        // Each handler passes its argument to a reader, so values parsed from the link also reach
        // that code.
        QuillvaneLinkHandlers handlers;
        handlers.onVoiceSelected = [] (juce::String voice, int cps) { VoiceSelection::fromLink (voice, cps); };
        handlers.onPayment = [] (juce::String link) { PaylinkRule::forThisBuild().addressToOpen (link); };
        handlers.onAppleAppStore = [] (juce::String argument) { urlDecode (argument); };
        runQuillvaneLinkAction (*link, handlers, site);
    }

    return 0;
}

} // namespace yelt::fuzz
