#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** Which payment addresses the plug-in follows: the service's payment link, which the voice
    browser shows, and a page's "payment" link, which opens in the system browser.

    An address counts when its raw text, before any decoding, begins with "https://" (compared
    case-sensitively). A build whose web site is plain http on loopback (the local service) also
    takes an address that begins with the site's base address followed by "/", so that its own
    payment page can be shown; no other http address counts, and an https build keeps to the
    first rule alone. The base address's "/" ends its host and port, so "…:47615@elsewhere" or
    another port never pass as the site.
*/
struct PaylinkRule
{
    bool loopbackSite = false;
    juce::String siteBaseUrl;

    /** This build's rule: the compiled-in loopback flag and websiteBaseUrl(). */
    static PaylinkRule forThisBuild();

    bool accepts (const juce::String& rawLink) const;

    /** What a page's "payment" link opens in the system browser: the link decoded by urlDecode,
        when the rule accepts the raw link and the system browser would open the decoded address
        (a web address with a host, no white space, control or shell characters). Nothing
        otherwise: such a link opens nothing.
    */
    std::optional<juce::String> addressToOpen (const juce::String& rawLink) const;
};

} // namespace yelt
