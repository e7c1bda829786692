#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** The origin of a web address: scheme and host in lower case, and the port (the scheme's default
    when the address names none). Only http and https addresses with a plain host have one here:
    an address with user information ("user@host"), a bad port or any other scheme has none, so it
    never matches the site.
*/
struct WebOrigin
{
    juce::String scheme, host;
    int port = 0;

    static std::optional<WebOrigin> of (const juce::String& address);

    bool operator== (const WebOrigin& other) const noexcept
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

/** Decides whether a view's "yelt://" links are honoured: only while its page is the web site's.
    A page of another origin could otherwise drive the plug-in (pick a voice, hand over a payment
    address, open the system browser).

    The view reports each address it lets load and each page that finishes; links count only when
    both the last of each are of the site's origin (scheme, host and port of the site's base
    address), so nothing counts before a page has finished, nor while another origin is loading.
    Message thread only.
*/
class SiteLinkGate
{
public:
    void pageAllowedToLoad (const juce::String& address)  { lastAllowed = address; }
    void pageFinishedLoading (const juce::String& address) { lastFinished = address; }

    bool linksHonoured (const juce::String& siteBaseUrl) const;

private:
    std::optional<juce::String> lastAllowed, lastFinished;
};

} // namespace yelt
