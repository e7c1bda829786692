#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace yelt
{

/** The one way the plug-in opens an address in the user's default browser (the login form's
    icons, a page's "update" link).

    juce::URL::launchInDefaultBrowser hands the address to /bin/sh on Linux, so an address made
    by a web page could run commands. Here the address is checked first, then "xdg-open" is started
    with the address as its one argument, without a shell, and reaped once it ends.

    Message thread only.
*/
struct SystemBrowser
{
    /** True for an http or https address with a host, made only of the characters a web address
        may hold unescaped, less "$" and "'": xdg-open is itself a shell script, so nothing that a
        shell would expand or quote reaches it. No white space, control or non-ASCII characters.
    */
    static bool canOpen (const juce::String& address);

    /** Opens the address when canOpen allows it; returns whether it was handed on. */
    static bool open (const juce::String& address);

    /** Starts the browser for an address that passed the check. */
    using Opener = std::function<void (const juce::String& address)>;

    /** Test seam: replaces the step that starts xdg-open for the object's lifetime; the address
        check still runs before it.
    */
    class ScopedOpener
    {
    public:
        explicit ScopedOpener (Opener replacement);
        ~ScopedOpener();

    private:
        Opener previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedOpener)
    };

    SystemBrowser() = delete;
};

} // namespace yelt
