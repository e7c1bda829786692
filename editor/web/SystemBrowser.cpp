#include "editor/web/SystemBrowser.h"

#include <juce_events/juce_events.h>

namespace yelt
{

namespace
{
    /** Holds the started xdg-open processes until they end: juce::ChildProcess does not wait for
        its process, so without this each launch would leave a zombie behind.
    */
    class ChildReaper final : private juce::Timer,
                              private juce::DeletedAtShutdown
    {
    public:
        ~ChildReaper() override
        {
            stopTimer();
            clearSingletonInstance();
        }

        void adopt (std::unique_ptr<juce::ChildProcess> child)
        {
            children.add (std::move (child));
            startTimer (200);
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE (ChildReaper)

    private:
        ChildReaper() = default;

        void timerCallback() override
        {
            // isRunning() collects the exit status of a process that has ended.
            for (int i = children.size(); --i >= 0;)
                if (! children.getUnchecked (i)->isRunning())
                    children.remove (i);

            if (children.isEmpty())
                stopTimer();
        }

        juce::OwnedArray<juce::ChildProcess> children;
    };

    void startXdgOpen (const juce::String& address)
    {
        auto child = std::make_unique<juce::ChildProcess>();

        // No output is captured: a browser that xdg-open keeps in the foreground would block on
        // a full pipe that nobody reads.
        if (child->start (juce::StringArray { "xdg-open", address }, 0))
            ChildReaper::getInstance()->adopt (std::move (child));
    }

    SystemBrowser::Opener& currentOpener()
    {
        static SystemBrowser::Opener opener = startXdgOpen;
        return opener;
    }

    bool isHostCharacter (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '-' || c == '.';
    }

    // RFC 3986's unreserved and reserved characters and "%", less "$" and "'".
    bool isAllowedCharacter (juce::juce_wchar c)
    {
        if (c > 0x7e || c <= 0x20)
            return false;

        return juce::CharacterFunctions::isLetterOrDigit (c)
            || juce::String ("-._~:/?#[]@!&()*+,;=%").containsChar (c);
    }
}

bool SystemBrowser::canOpen (const juce::String& address)
{
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isAllowedCharacter (*p))
            return false;

    const auto lower = address.toLowerCase();
    const auto schemeLength = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7 : 0;

    if (schemeLength == 0)
        return false;

    const auto rest = address.substring (schemeLength);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    // A host name or IPv4 address, with an optional port; no user information.
    const auto colon = authority.indexOfChar (':');
    const auto host = colon < 0 ? authority : authority.substring (0, colon);
    const auto port = colon < 0 ? juce::String() : authority.substring (colon + 1);

    if (host.isEmpty() || host.startsWithChar ('-') || host.startsWithChar ('.'))
        return false;

    for (auto p = host.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isHostCharacter (*p))
            return false;

    return port.length() <= 5 && port.containsOnly ("0123456789");
}

bool SystemBrowser::open (const juce::String& address)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! canOpen (address))
        return false;

    if (auto& opener = currentOpener())
        opener (address);

    return true;
}

SystemBrowser::ScopedOpener::ScopedOpener (Opener replacement)
    : previous (std::exchange (currentOpener(), std::move (replacement)))
{
}

SystemBrowser::ScopedOpener::~ScopedOpener()
{
    currentOpener() = std::move (previous);
}

} // namespace yelt
