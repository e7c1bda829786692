/*
 * Applies the payment-address rule: accepts tests the raw, undecoded link, and addressToOpen
 * decodes only an accepted link and returns it only when the system browser can open the result.
 */
#include "editor/account/PaylinkRule.h"

#include "editor/web/SystemBrowser.h"
#include "service/AccountRequests.h"
#include "service/ServiceEndpoints.h"

namespace yelt
{

PaylinkRule PaylinkRule::forThisBuild()
{
    return { YELT_LOOPBACK_SERVICE != 0, websiteBaseUrl() };
}

bool PaylinkRule::accepts (const juce::String& rawLink) const
{
    if (rawLink.startsWith ("https://"))
        return true;

    // An empty base would shrink the prefix to a bare "/", so it never matches.
    return loopbackSite && siteBaseUrl.isNotEmpty() && rawLink.startsWith (siteBaseUrl + "/");
}

std::optional<juce::String> PaylinkRule::addressToOpen (const juce::String& rawLink) const
{
    if (! accepts (rawLink))
        return std::nullopt;

    auto address = urlDecode (rawLink);

    if (! SystemBrowser::canOpen (address))
        return std::nullopt;

    return address;
}

} // namespace yelt
