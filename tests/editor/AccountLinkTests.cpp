// What the account pages hand the plug-in, checked before use: payment addresses (which ones
// are followed, and what reaches the system browser) and chosen voices (names and rates, and
// where a name ends up: the result file's name and the upload's metadata).

#include "FakeXdgOpen.h"
#include "support/TestSupport.h"

#include "editor/account/PaylinkRule.h"
#include "editor/account/VoiceSelection.h"
#include "editor/web/SystemBrowser.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadMetadata.h"

#include <climits>

namespace
{
using namespace yelt;

const juce::String site = "http://127.0.0.1:47615";

//==============================================================================
TEST (PaylinkRule, HttpsAlwaysAndTheLoopbackSitesOwnPagesOnlyInALoopbackBuild)
{
    struct Row
    {
        const char* link;
        bool inLoopbackBuild, inHttpsBuild;
    };

    const Row rows[] = {
        { "https://pay.example/checkout?s=1", true, true },
        { "https://pay.example/checkout%3Fs%3D1", true, true },
        { "https://", true, true }, // the rule looks at the prefix only; the address is checked where it is used
        { "HTTPS://pay.example/", false, false },
        { "Https://pay.example/", false, false },
        { " https://pay.example/", false, false },
        { "https:/pay.example/", false, false },
        { "https%3A%2F%2Fpay.example/", false, false },
        { "", false, false },
        { "http://pay.example/", false, false },
        { "http://127.0.0.1:47615/pay?s=abc", true, false },
        { "http://127.0.0.1:47615/pay%3Fs%3Dabc", true, false },
        { "http://127.0.0.1:47615/", true, false },
        { "http://127.0.0.1:47615", false, false },             // no "/" after the site
        { "http://127.0.0.1:47615?s=abc", false, false },
        { "http://127.0.0.1:47616/pay", false, false },         // another port
        { "http://127.0.0.1:476150/pay", false, false },
        { "http://127.0.0.1:47615@elsewhere.example/pay", false, false },
        { "http://127.0.0.1:47615.elsewhere.example/pay", false, false },
        { "http://127.0.0.1/pay", false, false },
        { "http://localhost:47615/pay", false, false },
        { "HTTP://127.0.0.1:47615/pay", false, false },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ ((PaylinkRule { true, site }).accepts (row.link), row.inLoopbackBuild) << row.link;
        EXPECT_EQ ((PaylinkRule { false, site }).accepts (row.link), row.inHttpsBuild) << row.link;
    }

    // Without a site address nothing but https passes, whatever the flag says.
    EXPECT_FALSE ((PaylinkRule { true, {} }).accepts ("/pay"));
    EXPECT_FALSE ((PaylinkRule { true, {} }).accepts ("http://x/pay"));
}

TEST (PaylinkRule, ThisBuildPassesItsSitesFlagAndFollowsTheSiteInUse)
{
    // The build refuses plain http anywhere but loopback, so an http site is a loopback one.
    EXPECT_EQ (PaylinkRule::forThisBuild().loopbackSite, juce::String (YELT_WEBSITE_BASE_URL).startsWith ("http://"));

    overrideServiceBaseUrlsForTesting ("http://127.0.0.1:1/api", "http://127.0.0.1:1");
    const auto rule = PaylinkRule::forThisBuild();
    overrideServiceBaseUrlsForTesting ({}, {});

    EXPECT_EQ (rule.siteBaseUrl, "http://127.0.0.1:1");
    EXPECT_EQ (rule.accepts ("http://127.0.0.1:1/pay"), rule.loopbackSite);
    EXPECT_FALSE (rule.accepts (juce::String (YELT_WEBSITE_BASE_URL) + ":2/pay"));
}

TEST (PaymentAddresses, OnlyCheckedDecodedAddressesReachXdgOpenAsItsOneArgument)
{
    struct Row
    {
        const char* link;   // as a page's "payment" link hands it over, still encoded
        const char* opened; // what xdg-open receives, or nullptr
    };

    const Row rows[] = {
        { "https://pay.example/checkout%3Fs%3Dabc%26p%3D500", "https://pay.example/checkout?s=abc&p=500" },
        { "http://127.0.0.1:47615/pay%3Fs%3Dabc", "http://127.0.0.1:47615/pay?s=abc" },
        { "https://pay.example/$(touch%20/tmp/yelt-pwned)", nullptr },
        { "https://pay.example/%24(touch${IFS}/tmp/yelt-pwned)", nullptr },
        { "https://pay.example/`touch /tmp/yelt-pwned`", nullptr },
        { "https://pay.example/%60id%60", nullptr },
        { "https://pay.example/%22;touch%20/tmp/yelt-pwned;%22", nullptr },
        { "https://pay.example/%27;id;%27", nullptr },
        { "https://pay.example/a%20b", nullptr },
        { "https://pay.example/a+b", nullptr },  // "+" decodes to a space
        { "https://pay.example/x%0Aid", nullptr },
        { "https://pay.example/x%09y", nullptr },
        { "https://pay.example/%C3%A4", nullptr },
        { "https://", nullptr },
        { "https:///no-host", nullptr },
        { "https://user%40pay.example/", nullptr },
        { "https://evil.example%40pay.example/", nullptr },
        { "https://pay.example%3A8o/", nullptr },
        { "http://pay.example/", nullptr },
        { "HTTPS://pay.example/", nullptr },
        { "", nullptr },
    };

    test::FakeXdgOpen xdgOpen;
    juce::StringArray expected;
    const PaylinkRule rule { true, site };

    for (const auto& row : rows)
    {
        const auto address = rule.addressToOpen (row.link);
        ASSERT_EQ (address.has_value(), row.opened != nullptr) << row.link;

        if (address.has_value())
        {
            EXPECT_EQ (*address, row.opened) << row.link;
            EXPECT_TRUE (SystemBrowser::open (*address));
            expected.add ("1\n" + juce::String (row.opened));
        }
    }

    ASSERT_TRUE (test::runMessagesUntil ([&] { return xdgOpen.calls().size() == expected.size()
                                                      && test::childProcessesNamed ("xdg-open") == 0; }, 10000))
        << xdgOpen.calls().joinIntoString (" | ");

    auto calls = xdgOpen.calls();
    calls.sort (false);
    expected.sort (false);
    EXPECT_EQ (calls, expected);
    EXPECT_FALSE (juce::File ("/tmp/yelt-pwned").exists());
}

//==============================================================================
TEST (VoiceSelection, NamesAreDecodedAndCheckedAndRatesHeldInRange)
{
    struct Row
    {
        juce::String encoded;
        int cps;
        bool taken;
        juce::String voice;
        int takenCps;
    };

    const auto longest = juce::String::repeatedString ("a", VoiceChoice::maxNameLength);

    const Row rows[] = {
        { "My%20Voice", 2, true, "My Voice", 2 },
        { "My+Voice", 12, true, "My Voice", 12 },
        { "A%2BB%2FC", 3, true, "A+B/C", 3 },
        { "", 5, true, "", 5 },                          // the empty name clears the choice
        { "%00", 1, true, "", 1 },                       // urlDecode drops "%00"
        { "../../x", 1, true, "../../x", 1 },            // names reach files only through safe names
        { "%22q%22%5Cb%27", 1, true, "\"q\"\\b'", 1 },
        { "Warm", -3, true, "Warm", 0 },
        { "Warm", INT_MIN, true, "Warm", 0 },
        { "Warm", 1'000'000, true, "Warm", 1'000'000 },
        { "Warm", 1'000'001, true, "Warm", 1'000'000 },
        { "Warm", INT_MAX, true, "Warm", 1'000'000 },
        { longest, 1, true, longest, 1 },
        { longest + "a", 1, false, {}, 0 },
        { juce::String::repeatedString ("%41", VoiceChoice::maxNameLength + 1), 1, false, {}, 0 },
        { "%0A", 1, false, {}, 0 },
        { "My%0AVoice", 1, false, {}, 0 },
        { "a%0Db", 1, false, {}, 0 },
        { "a%09b", 1, false, {}, 0 },
        { "a%7Fb", 1, false, {}, 0 },
        { "a%85b", 1, false, {}, 0 },
        { "a%1Bb", 1, false, {}, 0 },
    };

    for (const auto& row : rows)
    {
        const auto selection = VoiceSelection::fromLink (row.encoded, row.cps);
        ASSERT_EQ (selection.has_value(), row.taken) << row.encoded;

        if (selection.has_value())
        {
            EXPECT_EQ (selection->voice, row.voice) << row.encoded;
            EXPECT_EQ (selection->cps, row.takenCps) << row.encoded << " at " << row.cps;
        }
    }
}

TEST (VoiceSelection, OddNamesStayInsideTheResultFolderAndSurviveTheMetadataJson)
{
    test::ScopedTemporaryHome home;
    AudioPluginAudioProcessor processor;
    const auto resultFolder = home.getDocuments().getChildFile ("Yelt").getChildFile ("Processed");

    for (auto* encoded : { "..%2F..%2Fx", "%2E%2E", "%22quoted%22", "back%5Cslash", "a%2Fb%3Ac%2Ad%3Fe%3Cf%3Eg%7Ch",
                           "%7B%22voice%22%3A1%7D", "%C3%A4" })
    {
        const auto selection = VoiceSelection::fromLink (encoded, 2);
        ASSERT_TRUE (selection.has_value()) << encoded;
        processor.setVoiceChoice (selection->voice, selection->cps);

        const auto file = processor.prepareTakeFile (true);
        EXPECT_EQ (file.getParentDirectory(), resultFolder) << encoded;
        EXPECT_FALSE (file.getFileName().containsAnyOf ("/\\\"*:?<>|")) << encoded << ": " << file.getFileName();
        EXPECT_TRUE (file.getFileName().startsWith ("Yelt_")) << encoded;
        EXPECT_TRUE (file.getFileName().endsWith (".wav")) << encoded;

        const auto json = juce::JSON::parse (UploadMetadata::make (processor.getVoiceChoice().voice, 0.0, 0.0, "user", "token", {}).toJson());
        ASSERT_TRUE (json.isObject()) << encoded;
        EXPECT_EQ (json["voice"].toString(), selection->voice) << encoded;
        EXPECT_EQ (json["username"].toString(), "user") << encoded;
    }
}

} // namespace
