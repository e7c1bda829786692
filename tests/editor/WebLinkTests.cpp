// The pure parts of the web views: reading "yelt://" links, the voice-library action table, the
// site-origin rule for links, and the system-browser launcher.

#include "FakeXdgOpen.h"
#include "GuiTestSupport.h"
#include "support/TestSupport.h"

#include "editor/web/QuillvaneLinkActions.h"
#include "editor/web/SiteLinkGate.h"
#include "editor/web/SystemBrowser.h"
#include "editor/web/YeltLink.h"


namespace
{
using namespace yelt;

//==============================================================================
struct LinkRow
{
    const char* address;
    bool isLink;
    const char* action;
    const char* argument;
    const char* parameters; // "name=value" pairs joined by "&", decoded
};

juce::String joinParameters (const YeltLink& link)
{
    juce::StringArray pairs;

    for (int i = 0; i < link.parameterNames.size(); ++i)
        pairs.add (link.parameterNames[i] + "=" + link.parameterValues[i]);

    return pairs.joinIntoString ("&");
}

TEST (YeltLinks, AreReadAsTheSchemeTableSays)
{
    const LinkRow rows[] = {
        { "yelt://selectvoice/My%20Voice?cps=12",       true,  "selectvoice", "My%20Voice", "cps=12" },
        { "yelt://selectvoice/A%2BB%2FC?cps=1&x=a+b%21", true,  "selectvoice", "A%2BB%2FC",  "cps=1&x=a b!" },
        { "yelt://selectvoice/Neutral#frag?cps=4",      true,  "selectvoice", "Neutral",    "" },
        { "yelt://selectvoice/Neutral?cps=4#frag",      true,  "selectvoice", "Neutral",    "cps=4" },
        { "yelt:///selectvoice/x",                      true,  "selectvoice", "x",          "" },
        { "yelt://selectvoice:80/x",                    true,  "selectvoice", "x",          "" },
        { "yelt://payment/https://host/pay%3Fs%3Dabc",  true,  "payment",     "https://host/pay%3Fs%3Dabc", "" },
        { "yelt://update",                              true,  "update",      "",           "" },
        { "yelt://update/",                             true,  "update",      "",           "" },
        { "yelt://closebrowser",                        true,  "closebrowser", "",          "" },
        { "yelt://",                                    true,  "",            "",           "" },
        { "YELT://selectvoice/x?cps=1",                 false, "", "", "" },
        { "Yelt://closebrowser",                        false, "", "", "" },
        { "yelt:/closebrowser",                         false, "", "", "" },
        { "http://127.0.0.1/yelt://closebrowser",       false, "", "", "" },
        { " yelt://closebrowser",                       false, "", "", "" },
        { "",                                           false, "", "", "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.address);
        EXPECT_EQ (isYeltLink (row.address), row.isLink);

        const auto link = parseYeltLink (row.address);
        ASSERT_EQ (link.has_value(), row.isLink);

        if (! link)
            continue;

        EXPECT_EQ (link->action, row.action);
        EXPECT_EQ (link->argument, row.argument);
        EXPECT_EQ (joinParameters (*link), row.parameters);
    }
}

//==============================================================================
/** Handlers that write down what they were asked, in order; so does the system browser. */
class RecordingHandlers
{
public:
    RecordingHandlers()
    {
        handlers.onVoiceSelected = [this] (juce::String voice, int cps) { calls.add ("voice " + voice + " " + juce::String (cps)); };
        handlers.onVoiceChosen   = [this] { calls.add ("chosen"); };
        handlers.onPayment       = [this] (juce::String link) { calls.add ("payment " + link); };
        handlers.onCloseBrowser  = [this] { calls.add ("close"); };
    }

    juce::String run (const juce::String& address, const juce::String& site = "http://127.0.0.1:47615")
    {
        calls.clear();

        if (const auto link = parseYeltLink (address))
            runQuillvaneLinkAction (*link, handlers, site);

        return calls.joinIntoString ("; ");
    }

    QuillvaneLinkHandlers handlers;
    juce::StringArray calls;

private:
    SystemBrowser::ScopedOpener browser { [this] (const juce::String& address) { calls.add ("browser " + address); } };
};

TEST (VoiceLibraryLinks, RunTheirActionRowWithArgumentsStillEncoded)
{
    const std::pair<const char*, const char*> rows[] = {
        { "yelt://selectvoice/My%20Voice?cps=12",          "voice My%20Voice 12; chosen" },
        { "yelt://selectvoice/My%20Voice?CPS=12",          "voice My%20Voice 0; chosen" },
        { "yelt://selectvoice/x?cps=12abc",                "voice x 12; chosen" },
        { "yelt://selectvoice/x?cps=-3",                   "voice x -3; chosen" },
        { "yelt://selectvoice/x?cps=%20%0A+7",             "voice x 7; chosen" },
        { "yelt://selectvoice/x?cps=abc12",                "voice x 0; chosen" },
        { "yelt://selectvoice/x?cps=",                     "voice x 0; chosen" },
        { "yelt://selectvoice/x",                          "voice x 0; chosen" },
        { "yelt://selectvoice/x?xcps=5&cps=3&cps=9",       "voice x 3; chosen" },
        { "yelt://selectvoice/x?cps=2147483647",           "voice x 2147483647; chosen" },
        { "yelt://selectvoice/x?cps=99999999999999999999", "voice x 2147483647; chosen" },
        { "yelt://selectvoice/x?cps=-2147483648",          "voice x -2147483648; chosen" },
        { "yelt://selectvoice/x?cps=-99999999999",         "voice x -2147483648; chosen" },
        { "yelt://selectvoice?cps=1",                      "voice  1; chosen" },
        { "yelt://payment/https://host/pay%3Fs%3Dabc",     "payment https://host/pay%3Fs%3Dabc" },
        { "yelt://payment/",                               "payment " },
        { "yelt://closebrowser",                           "close" },
        { "yelt://closebrowser/anything",                  "close" },
        { "yelt://update/downloads",                       "browser http://127.0.0.1:47615/downloads" },
        { "yelt://update",                                 "browser http://127.0.0.1:47615/" },
        { "yelt://update/%24(touch%20x)",                  "browser http://127.0.0.1:47615/%24(touch%20x)" },
        { "yelt://update/$(touch x)",                      "" },
        { "yelt://update/`id`",                            "" },
        { "yelt://appleAppStore/x",                        "" },
        { "yelt://applePaylink",                           "" },
        { "yelt://SelectVoice/x?cps=1",                    "" },
        { "yelt://closeBrowser",                           "" },
        { "yelt://unknown/x",                              "" },
        { "yelt://",                                       "" },
    };

    RecordingHandlers recording;

    for (const auto& [address, expected] : rows)
        EXPECT_EQ (recording.run (address), expected) << address;
}

TEST (VoiceLibraryLinks, EmptyHandlersAreSkippedOneByOne)
{
    RecordingHandlers recording;

    recording.handlers.onVoiceSelected = nullptr;
    EXPECT_EQ (recording.run ("yelt://selectvoice/x?cps=1"), "chosen");

    recording.handlers = {};
    recording.handlers.onVoiceSelected = [&] (juce::String v, int) { recording.calls.add (v); };
    EXPECT_EQ (recording.run ("yelt://selectvoice/x?cps=1"), "x");

    recording.handlers.onAppleAppStore = [&] (juce::String a) { recording.calls.add ("store " + a); };
    recording.handlers.onApplePaylink = [&] { recording.calls.add ("paylink"); };
    EXPECT_EQ (recording.run ("yelt://appleAppStore/a%20b"), "store a%20b");
    EXPECT_EQ (recording.run ("yelt://applePaylink/x"), "paylink");

    for (auto* address : { "yelt://payment/https://x", "yelt://closebrowser" })
        EXPECT_EQ (recording.run (address), "") << address;
}

TEST (LoginPageLinks, CloseIsAPrefixTestAndNothingElseCloses)
{
    for (auto* address : { "yelt://closebrowser", "yelt://closebrowser/x", "yelt://closebrowserX?y=1" })
        EXPECT_TRUE (isCloseLink (address)) << address;

    for (auto* address : { "yelt://selectvoice/x?cps=1", "yelt://closeBrowser", "YELT://closebrowser",
                           "yelt:///closebrowser", "http://127.0.0.1/?yelt://closebrowser", "" })
        EXPECT_FALSE (isCloseLink (address)) << address;
}

//==============================================================================
TEST (SiteLinkGate, HonoursLinksOnlyOnceTheSitesPageIsBothAllowedAndFinished)
{
    const juce::String site = "http://127.0.0.1:47615";

    struct Step { char kind; const char* address; }; // 'a' allowed to load, 'f' finished
    struct Row { const char* name; std::vector<Step> steps; bool honoured; };

    const Row rows[] = {
        { "nothing yet",                  {}, false },
        { "allowed, not finished",        { { 'a', "http://127.0.0.1:47615/library-v2" } }, false },
        { "finished without allowing",    { { 'f', "http://127.0.0.1:47615/library-v2" } }, false },
        { "site page loaded",             { { 'a', "http://127.0.0.1:47615/library-v2?q=t" }, { 'f', "http://127.0.0.1:47615/library-v2?q=t" } }, true },
        { "site base without a slash",    { { 'a', "http://127.0.0.1:47615" }, { 'f', "http://127.0.0.1:47615" } }, true },
        { "scheme and host in capitals",  { { 'a', "HTTP://127.0.0.1:47615/x" }, { 'f', "Http://127.0.0.1:47615/x" } }, true },
        { "blank page first",             { { 'a', "about:blank" }, { 'f', "about:blank" } }, false },
        { "site then a foreign load",     { { 'a', "http://127.0.0.1:47615/" }, { 'f', "http://127.0.0.1:47615/" }, { 'a', "http://evil.example/" } }, false },
        { "foreign page finished",        { { 'a', "http://127.0.0.1:47615/" }, { 'f', "http://evil.example/" } }, false },
        { "redirected away",              { { 'a', "http://127.0.0.1:47615/go" }, { 'f', "https://evil.example/" } }, false },
        { "back on the site",             { { 'a', "http://evil.example/" }, { 'f', "http://evil.example/" }, { 'a', "http://127.0.0.1:47615/" }, { 'f', "http://127.0.0.1:47615/" } }, true },
        { "another port",                 { { 'a', "http://127.0.0.1:47616/" }, { 'f', "http://127.0.0.1:47616/" } }, false },
        { "no port",                      { { 'a', "http://127.0.0.1/" }, { 'f', "http://127.0.0.1/" } }, false },
        { "https on the same port",       { { 'a', "https://127.0.0.1:47615/" }, { 'f', "https://127.0.0.1:47615/" } }, false },
        { "user information",             { { 'a', "http://127.0.0.1:47615@evil.example/" }, { 'f', "http://127.0.0.1:47615@evil.example/" } }, false },
        { "host that starts alike",       { { 'a', "http://127.0.0.1:47615.evil.example/" }, { 'f', "http://127.0.0.1:47615.evil.example/" } }, false },
        { "port that starts alike",       { { 'a', "http://127.0.0.1:476150/" }, { 'f', "http://127.0.0.1:476150/" } }, false },
        { "backslash authority",          { { 'a', "http://evil.example\\@127.0.0.1:47615/" }, { 'f', "http://evil.example\\@127.0.0.1:47615/" } }, false },
        { "data page",                    { { 'a', "data:text/html,http://127.0.0.1:47615/" }, { 'f', "data:text/html,http://127.0.0.1:47615/" } }, false },
        { "file page",                    { { 'a', "file:///tmp/x.html" }, { 'f', "file:///tmp/x.html" } }, false },
    };

    for (const auto& row : rows)
    {
        SiteLinkGate gate;

        for (const auto& step : row.steps)
        {
            if (step.kind == 'a')
                gate.pageAllowedToLoad (step.address);
            else
                gate.pageFinishedLoading (step.address);
        }

        EXPECT_EQ (gate.linksHonoured (site), row.honoured) << row.name;
    }
}

TEST (SiteLinkGate, DefaultPortsMatchTheirSchemeAndAnUnusableSiteHonoursNothing)
{
    SiteLinkGate gate;
    gate.pageAllowedToLoad ("https://yelt.example:443/library-v2");
    gate.pageFinishedLoading ("https://YELT.example/library-v2");

    EXPECT_TRUE (gate.linksHonoured ("https://yelt.example"));
    EXPECT_FALSE (gate.linksHonoured ("http://yelt.example"));
    EXPECT_FALSE (gate.linksHonoured (""));
    EXPECT_FALSE (gate.linksHonoured ("yelt.example"));
}

//==============================================================================
TEST (SystemBrowser, OpensOnlyPlainWebAddresses)
{
    for (auto* address : { "https://x.com/yelt", "http://127.0.0.1:47615/", "http://127.0.0.1:47615",
                           "https://www.instagram.com/yelt/?hl=en&a=(1)*!,;+=%20#top", "HTTPS://Example.com/" })
        EXPECT_TRUE (SystemBrowser::canOpen (address)) << address;

    for (auto* address : { "", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example",
                           "ftp://x.example/", "https://", "https:///path", "http://:80/", "https://-x.example/",
                           "https://user@x.example/", "https://x.example:8o/", "https://x.example:123456/",
                           "https:// x.example", "https://x.example/a b", "https://x.example/a\tb",
                           "https://x.example/\n", "https://x.example/\x7f", "https://x.example/\xc3\xa4",
                           "https://x.example/$(touch /tmp/p)", "https://x.example/`id`", "https://x.example/\"",
                           "https://x.example/'", "https://x.example/a\\b", "https://x.example/<b>",
                           "https://x.example/{x}|y^", " https://x.example/" })
        EXPECT_FALSE (SystemBrowser::canOpen (juce::String::fromUTF8 (address))) << address;
}

TEST (SystemBrowser, StartsXdgOpenWithTheAddressAsItsOneArgumentAndReapsIt)
{
    test::FakeXdgOpen fake;
    const juce::String accepted[] = { "https://x.example/a?b=1&c=(2);d", "http://127.0.0.1:47615/downloads" };

    for (auto* refused : { "https://x.example/$(touch${IFS}/tmp/yelt-pwned)", "https://x.example/`id`",
                           "https://x.example/\";id;\"", "file:///etc/passwd", "https:///nohost" })
        EXPECT_FALSE (SystemBrowser::open (refused)) << refused;

    for (const auto& address : accepted)
        EXPECT_TRUE (SystemBrowser::open (address));

    // An ended child that nobody waits for stays listed as a zombie.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return fake.calls().size() == 2 && test::childProcessesNamed ("xdg-open") == 0; }, 10000))
        << fake.calls().joinIntoString (" | ") << ", children left: " << test::childProcessesNamed ("xdg-open");

    auto calls = fake.calls();
    calls.sort (false);
    EXPECT_EQ (calls[0], "1\n" + accepted[1]);
    EXPECT_EQ (calls[1], "1\n" + accepted[0]);
    EXPECT_FALSE (juce::File ("/tmp/yelt-pwned").exists());
}

} // namespace
