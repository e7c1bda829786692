/*
 * Reduces an address to its scheme, host and port, and lets links count only while the last
 * allowed and the last finished addresses both share the site's origin. Anything that is not plain
 * http or https gets no origin.
 */
#include "editor/web/SiteLinkGate.h"

namespace yelt
{

namespace
{
    bool isPlainHost (const juce::String& host)
    {
        // Inside the brackets only hex digits, colons and dots may appear, at least one of them;
        // the host is already lower case here.
        if (host.startsWithChar ('[') && host.endsWithChar (']'))
            return host.length() > 2 && host.substring (1, host.length() - 1).containsOnly ("0123456789abcdef:.");

        // "@" and "%" are excluded, so user information or an escaped host yields no origin.
        return host.isNotEmpty() && host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-.");
    }
}

std::optional<WebOrigin> WebOrigin::of (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");

    if (schemeEnd <= 0)
        return std::nullopt;

    const auto scheme = address.substring (0, schemeEnd).toLowerCase();
    const auto defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;

    if (defaultPort == 0)
        return std::nullopt;

    const auto rest = address.substring (schemeEnd + 3);
    const auto authority = rest.substring (0, [&rest]
    {
        const auto end = rest.indexOfAnyOf ("/?#\\");
        return end < 0 ? rest.length() : end;
    }()).toLowerCase();

    // The port follows the last colon, unless that colon is inside an IPv6 literal.
    const auto colon = authority.lastIndexOfChar (':');
    // For "[::1]" the last colon precedes "]", so there is no port; for "[::1]:8080" the host is
    // "[::1]" and the port 8080.
    const auto hasPort = colon >= 0 && colon > authority.lastIndexOfChar (']');
    const auto host = hasPort ? authority.substring (0, colon) : authority;
    const auto portText = hasPort ? authority.substring (colon + 1) : juce::String();

    if (! isPlainHost (host))
        return std::nullopt;

    auto port = defaultPort;

    if (hasPort && portText.isNotEmpty())
    {
        if (portText.length() > 5 || ! portText.containsOnly ("0123456789"))
            return std::nullopt;

        port = portText.getIntValue();

        if (port < 1 || port > 65535)
            return std::nullopt;
    }

    return WebOrigin { scheme, host, port };
}

bool SiteLinkGate::linksHonoured (const juce::String& siteBaseUrl) const
{
    if (! lastAllowed.has_value() || ! lastFinished.has_value())
        return false;

    const auto site = WebOrigin::of (siteBaseUrl);
    const auto allowed = WebOrigin::of (*lastAllowed);
    const auto finished = WebOrigin::of (*lastFinished);

    // Without the site test, two missing origins would compare equal.
    return site.has_value() && allowed == site && finished == site;
}

} // namespace yelt
