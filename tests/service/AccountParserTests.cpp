// Reply parsers, request bodies and the text helpers of the account requests, as tables.

#include "service/AccountRequests.h"

#include <gtest/gtest.h>

#include <limits>

using namespace yelt;

namespace
{
    // Converts each literal as UTF-8, so expected model names compare equal to the strings the
    // parsers read from JSON. An empty list gives an empty array.
    juce::StringArray strings (std::initializer_list<const char*> items)
    {
        juce::StringArray result;

        for (auto* item : items)
            result.add (juce::CharPointer_UTF8 (item));

        return result;
    }

    // A reply body that is not JSON. Each parser must give it the same outcome as any other
    // malformed reply.
    const char* const htmlPage = "<html><body><h1>502 Bad Gateway</h1></body></html>";
}

//==============================================================================
struct LoginCase
{
    const char* name;
    const char* reply;
    const char* error;  // null: success with the values below
    // Expected access token, checked only when error is null.
    const char* token;
    // Expected uid. The rows show that a missing, empty or numeric uid comes out as "unknown".
    const char* uid;
    // Expected model names in order. Non-string entries of the reply's array are dropped, not
    // refused.
    std::initializer_list<const char*> models;
};

TEST (AccountReplyParsers, LoginReplyChecksInOrder)
{
    // The rows fix the checks. status must be a string. It must then equal "success" exactly, or
    // the message (text of any type, else "Unknown Error") is returned. models must be an array,
    // and a present token must be a string. An empty models list is reported before an empty
    // token, so "models empty, no token" gives "models is empty". Text that is not a JSON object
    // gives "Unknown Error".
    const LoginCase cases[] = {
        { "full reply", R"({"status":"success","access_token":"T1","uid":"u-7","available_models":["Neutral","My Voice"]})",
          nullptr, "T1", "u-7", { "Neutral", "My Voice" } },
        { "non-strings skipped, no uid", R"({"status":"success","access_token":"tok","available_models":["a",3,"b"]})",
          nullptr, "tok", "unknown", { "a", "b" } },
        { "empty uid", R"({"status":"success","access_token":"t","uid":"","available_models":["a"]})",
          nullptr, "t", "unknown", { "a" } },
        { "numeric uid", R"({"status":"success","access_token":"t","uid":42,"available_models":["a"]})",
          nullptr, "t", "unknown", { "a" } },
        { "only non-string models", R"({"status":"success","access_token":"t","available_models":[1,2]})",
          nullptr, "t", "unknown", {} },
        { "status a number", R"({"status":1,"message":"m"})", "status isnt a string", nullptr, nullptr, {} },
        { "status null", R"({"status":null})", "status isnt a string", nullptr, nullptr, {} },
        { "error with message", R"({"status":"error","message":"Invalid username or password."})",
          "Invalid username or password.", nullptr, nullptr, {} },
        { "error without message", R"({"status":"error"})", "Unknown Error", nullptr, nullptr, {} },
        { "error with numeric message", R"({"status":"error","message":404})", "404", nullptr, nullptr, {} },
        { "status case differs", R"({"status":"Success","access_token":"t","available_models":["a"]})", "Unknown Error", nullptr, nullptr, {} },
        { "no status", R"({"access_token":"t","available_models":["a"]})", "Unknown Error", nullptr, nullptr, {} },
        { "models not an array", R"({"status":"success","access_token":"t","available_models":"a"})", "models isnt an array", nullptr, nullptr, {} },
        { "models missing", R"({"status":"success","access_token":"t"})", "models isnt an array", nullptr, nullptr, {} },
        { "token a number", R"({"status":"success","access_token":123,"available_models":["a"]})", "accessToken isnt a string", nullptr, nullptr, {} },
        { "models empty, no token", R"({"status":"success","available_models":[]})", "models is empty", nullptr, nullptr, {} },
        { "no token", R"({"status":"success","available_models":["a"]})", "accessTokenStr is empty", nullptr, nullptr, {} },
        { "empty token", R"({"status":"success","access_token":"","available_models":["a"]})", "accessTokenStr is empty", nullptr, nullptr, {} },
        { "HTML page", htmlPage, "Unknown Error", nullptr, nullptr, {} },
        { "empty body", "", "Unknown Error", nullptr, nullptr, {} },
        { "cut short", R"({"status":"success","access_token":"T1","available_mod)", "Unknown Error", nullptr, nullptr, {} },
        { "array", R"(["success"])", "Unknown Error", nullptr, nullptr, {} },
    };

    for (const auto& c : cases)
    {
        // SCOPED_TRACE attaches the row name to every failure in this iteration, the ASSERT below
        // included.
        SCOPED_TRACE (c.name);
        const auto parsed = parseLoginReply (c.reply);

        // Failing rows check only the error text, then skip the value checks.
        if (c.error != nullptr)
        {
            EXPECT_FALSE (parsed.succeeded());
            EXPECT_EQ (parsed.error, c.error);
            continue;
        }

        // ASSERT ends the test on an unexpected failure before values is dereferenced, printing
        // the parser's error.
        ASSERT_TRUE (parsed.succeeded()) << parsed.error;
        EXPECT_EQ (parsed.values->accessToken, c.token);
        EXPECT_EQ (parsed.values->uid, c.uid);
        // StringArray equality compares both order and count.
        EXPECT_EQ (parsed.values->availableModels, strings (c.models));
    }
}

//==============================================================================
struct InfoCase
{
    const char* name;
    const char* reply;
    const char* error;
    // Expected balance after clamping into the range 0 to 2147483647.
    juce::uint64 balance;
    std::initializer_list<const char*> models;
};

TEST (AccountReplyParsers, InfoReplyChecksInOrderAndClampsTheBalance)
{
    // The rows fix the checks. status must be a string, and anything but "success" gives "non
    // success status received", including text that is not JSON. models must be an array, checked
    // before the balance. The balance must be a plain integer, not a fraction, exponent or string.
    // Then models must be non-empty. For example, 9000000000000 reads as 2147483647 and -5 reads
    // as 0.
    const InfoCase cases[] = {
        { "plain", R"({"status":"success","balance":1000,"available_models":["Neutral","Warm"]})", nullptr, 1000, { "Neutral", "Warm" } },
        { "zero", R"({"status":"success","balance":0,"available_models":["a"]})", nullptr, 0, { "a" } },
        { "largest 32-bit", R"({"status":"success","balance":2147483647,"available_models":["a"]})", nullptr, 2147483647, { "a" } },
        // A 64-bit balance is shown at the top of the range, not refused (which would log the user out).
        { "just past 32 bits", R"({"status":"success","balance":2147483648,"available_models":["a"]})", nullptr, 2147483647, { "a" } },
        { "far past 32 bits", R"({"status":"success","balance":9000000000000,"available_models":["a"]})", nullptr, 2147483647, { "a" } },
        // A negative balance reads as 0, not as a number near 2^64.
        { "negative", R"({"status":"success","balance":-5,"available_models":["a"]})", nullptr, 0, { "a" } },
        { "very negative", R"({"status":"success","balance":-9000000000,"available_models":["a"]})", nullptr, 0, { "a" } },
        { "only non-string models", R"({"status":"success","balance":3,"available_models":[1,2]})", nullptr, 3, {} },
        { "status a number", R"({"status":true,"balance":3,"available_models":["a"]})", "status isnt a string", 0, {} },
        { "status error", R"({"status":"error","message":"Invalid session."})", "non success status received", 0, {} },
        { "no status", R"({"balance":3,"available_models":["a"]})", "non success status received", 0, {} },
        { "models not an array", R"({"status":"success","balance":3,"available_models":{}})", "models isnt an array", 0, {} },
        { "models checked before balance", R"({"status":"success","balance":"x"})", "models isnt an array", 0, {} },
        { "balance with fraction", R"({"status":"success","balance":12.0,"available_models":["a"]})", "balance isnt int64", 0, {} },
        { "balance with exponent", R"({"status":"success","balance":1e3,"available_models":["a"]})", "balance isnt int64", 0, {} },
        { "balance a string", R"({"status":"success","balance":"12","available_models":["a"]})", "balance isnt int64", 0, {} },
        { "balance missing", R"({"status":"success","available_models":["a"]})", "balance isnt int64", 0, {} },
        { "models empty", R"({"status":"success","balance":3,"available_models":[]})", "updatemodels is empty", 0, {} },
        { "HTML page", htmlPage, "non success status received", 0, {} },
        { "empty body", "", "non success status received", 0, {} },
        { "cut short", R"({"status":"success","balance":12)", "non success status received", 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reply is given as a const char*, the same form the login test uses.
        const auto parsed = parseInfoReply (c.reply);

        if (c.error != nullptr)
        {
            EXPECT_FALSE (parsed.succeeded());
            EXPECT_EQ (parsed.error, c.error);
            continue;
        }

        // ASSERT ends the test on an unexpected failure before values is dereferenced.
        ASSERT_TRUE (parsed.succeeded()) << parsed.error;
        EXPECT_EQ (parsed.values->balance, c.balance);
        EXPECT_EQ (parsed.values->availableModels, strings (c.models));
    }
}

//==============================================================================
TEST (AccountReplyParsers, PayLinkReplyChecksInOrder)
{
    // expected holds the link when succeeds is true and the error text when it is false.
    struct Case { const char* name; const char* reply; const char* expected; bool succeeds; };

    // Failure text is "Non-success status received: " plus the reply's message, with nothing after
    // it when there is no message or status is not a string. A missing, empty or numeric link gets
    // its own message. Anything that is not a JSON object gets "Invalid JSON response from
    // server.". A link is returned as given, whatever its scheme or host.
    const Case cases[] = {
        { "link", R"({"status":"success","paylink":"https://pay.example/s/abc"})", "https://pay.example/s/abc", true },
        { "link not checked for https", R"({"status":"success","paylink":"http://127.0.0.1:1/pay?s=x"})", "http://127.0.0.1:1/pay?s=x", true },
        { "failed without message", R"({"status":"failed"})", "Non-success status received: ", false },
        { "failed with message", R"({"status":"error","message":"Invalid session."})", "Non-success status received: Invalid session.", false },
        { "status a number", R"({"status":1,"paylink":"https://x"})", "Non-success status received: ", false },
        { "no status", R"({"paylink":"https://x"})", "Non-success status received: ", false },
        { "link missing", R"({"status":"success"})", "paylink field is missing or not a string in the response.", false },
        { "link empty", R"({"status":"success","paylink":""})", "paylink field is missing or not a string in the response.", false },
        { "link a number", R"({"status":"success","paylink":5})", "paylink field is missing or not a string in the response.", false },
        { "array", R"([{"status":"success","paylink":"https://x"}])", "Invalid JSON response from server.", false },
        { "HTML page", htmlPage, "Invalid JSON response from server.", false },
        { "empty body", "", "Invalid JSON response from server.", false },
        { "cut short", R"({"status":"success","paylink":"https://x)", "Invalid JSON response from server.", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = parsePayLinkReply (c.reply);
        EXPECT_EQ (parsed.succeeded(), c.succeeds);
        // value_or ("") keeps the comparison defined even when a row expected to succeed comes
        // back without a value.
        EXPECT_EQ (c.succeeds ? parsed.values.value_or ("") : parsed.error, c.expected);
    }
}

//==============================================================================
// The framework's JSON parser recurses once per bracket and keeps numbers in integers that overflow:
// a reply beyond its bounds gets the outcome of any reply that is not JSON, from every parser.
TEST (AccountReplyParsers, RepliesBeyondTheJsonParsersBoundsAreMalformed)
{
    // Closes each reply with a valid models list, so only the out-of-bounds part can make the
    // reply fail.
    const auto models = juce::String (R"(, "available_models": ["a"]})");

    struct Case { const char* name; juce::String reply; };

    // Each row breaks exactly one bound: bracket depth, integer digits (20, or 19 after a minus
    // sign) or exponent digits.
    const Case cases[] = {
        // Enough to overflow the stack of an optimised build; a damaged proxy can send as much.
        { "a megabyte of brackets", juce::String::repeatedString ("[", 1 << 20) },
        { "brackets under a valid beginning",
          R"({"status": "success", "access_token": "t", "paylink": "https://x", "balance": 1, "deep": )"
              + juce::String::repeatedString ("[", 20000) },
        // Beyond 2^63 - 1 the parser's integer wraps round: a balance could come out as anything.
        { "a balance of 20 digits", R"({"status": "success", "balance": 18446744073709551617)" + models },
        { "a negative balance of 19 digits", R"({"status": "success", "balance": -9999999999999999999)" + models },
        { "an exponent of 11 digits", R"({"status": "success", "balance": 1, "x": 1e99999999999)" + models },
    };

    // A reply that is not JSON at all. Each parser's error for it is the error expected for every
    // row.
    const auto notJson = juce::String (htmlPage);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // All three parsers get each reply, so each one must apply the bounds check before reading
        // fields.
        const auto login = parseLoginReply (c.reply);
        const auto info = parseInfoReply (c.reply);
        const auto payLink = parsePayLinkReply (c.reply);

        EXPECT_FALSE (login.succeeded());
        EXPECT_FALSE (info.succeeded());
        EXPECT_FALSE (payLink.succeeded());
        // Comparing against the error for non-JSON text, not a literal, ties each expectation to
        // that parser's own message for a malformed reply.
        EXPECT_EQ (login.error, parseLoginReply (notJson).error);
        EXPECT_EQ (info.error, parseInfoReply (notJson).error);
        EXPECT_EQ (payLink.error, parsePayLinkReply (notJson).error);
    }

    // The largest balance the parser holds exactly is still read (and shown at the 32-bit end).
    const auto largest = parseInfoReply (R"({"status": "success", "balance": 999999999999999999)" + models);
    // Eighteen nines stay within the integer digit bound, so the reply is read, and the value is
    // then clamped to the 32-bit maximum.
    ASSERT_TRUE (largest.succeeded()) << largest.error;
    EXPECT_EQ (largest.values->balance, (juce::uint64) std::numeric_limits<juce::int32>::max());
}

//==============================================================================
TEST (AccountRequestBodies, AreJsonInOrderAndSentAsUtf8Bytes)
{
    // A name and a password with characters beyond ASCII, the password ending in a double quote,
    // so both UTF-8 encoding and escaping are exercised.
    const auto name = juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab \xe5\xa3\xb0"));        // "Zoë 声"
    const auto password = juce::String (juce::CharPointer_UTF8 ("p\xc3\xa4ss \xe2\x9c\x93\""));  // "päss ✓\""

    // keys lists the property names each body must contain, in the order they are written.
    struct Case { const char* name; juce::MemoryBlock body; juce::StringArray keys; };

    const Case cases[] = {
        { "login", makeLoginBody (name, password), { "username", "password", "plugin_version", "os" } },
        { "info", makeInfoBody (name, "tok"), { "username", "access_token", "plugin_version", "os" } },
        { "paylink", makePayLinkBody (name, "tok", "Bitwig Studio (VST3)"),
          { "username", "access_token", "plugin_version", "os", "in_webview", "daw" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = c.body.toString();

        // Every byte of the UTF-8 text and nothing more (no terminating zero).
        EXPECT_EQ (c.body.getSize(), text.getNumBytesAsUTF8());
        // More bytes than characters shows that the characters beyond ASCII were stored as
        // multi-byte UTF-8, not one byte each.
        EXPECT_GT (c.body.getSize(), (size_t) text.length());
        // A final byte that is not zero confirms that no terminator was appended to the body.
        EXPECT_NE (static_cast<const char*> (c.body.getData())[c.body.getSize() - 1], 0);

        const auto json = juce::JSON::parse (text);
        // ASSERT stops before getDynamicObject, which would be null for a body that is not an
        // object.
        ASSERT_TRUE (json.isObject());

        juce::StringArray keys;

        // JUCE keeps an object's properties in insertion order, so this list shows the order in
        // which the body wrote them.
        for (const auto& property : json.getDynamicObject()->getProperties())
            keys.add (property.name.toString());

        EXPECT_EQ (keys, c.keys);
        EXPECT_EQ (json["username"].toString(), name);
        // The version string sent with every request.
        EXPECT_EQ (json["plugin_version"].toString(), "1.2.8");
        EXPECT_EQ (json["os"].toString(), juce::SystemStats::getOperatingSystemName());
        // Written unescaped, as the service expects.
        EXPECT_TRUE (text.contains (name));
    }

    const auto login = juce::JSON::parse (cases[0].body.toString());
    // The password, double quote included, survives a round trip through the parser, so it was
    // escaped correctly in the body.
    EXPECT_EQ (login["password"].toString(), password);

    const auto paylink = juce::JSON::parse (cases[2].body.toString());
    // in_webview must be a JSON boolean that is true, not a string or a number.
    EXPECT_TRUE (paylink["in_webview"].isBool());
    EXPECT_TRUE ((bool) paylink["in_webview"]);
    EXPECT_EQ (paylink["daw"].toString(), "Bitwig Studio (VST3)");
}

//==============================================================================
TEST (AccountLogging, RedactsEveryAccessTokenAndNothingElse)
{
    struct Case { const char* name; const char* reply; const char* expected; };

    // The rows fix the behaviour. The value after every access_token key becomes "<redacted>",
    // whether it was a string or not. White space and line breaks around the colon are kept. An
    // escaped quote does not end the value early. A value cut short is still replaced and closed.
    // A key with no value, and text without the key, come back unchanged.
    const Case cases[] = {
        { "compact", R"({"status":"success","access_token":"Abc-123_x","uid":"u-1"})",
          R"({"status":"success","access_token":"<redacted>","uid":"u-1"})" },
        { "multi-line", "{\n  \"access_token\" :\n  \"Abc\",\n  \"uid\": \"u\"\n}",
          "{\n  \"access_token\" :\n  \"<redacted>\",\n  \"uid\": \"u\"\n}" },
        { "escaped quote inside", R"({"access_token":"a\"b","x":1})", R"({"access_token":"<redacted>","x":1})" },
        { "cut short", R"({"status":"success","access_token":"Abc-12)", R"({"status":"success","access_token":"<redacted>")" },
        { "not a string", R"({"access_token":123456,"x":1})", R"({"access_token":"<redacted>","x":1})" },
        { "twice", R"([{"access_token":"a"},{"access_token":"b"}])", R"([{"access_token":"<redacted>"},{"access_token":"<redacted>"}])" },
        { "no token", R"({"status":"error","message":"Invalid username or password."})",
          R"({"status":"error","message":"Invalid username or password."})" },
        { "key without value", R"({"access_token")", R"({"access_token")" },
        { "HTML", htmlPage, htmlPage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reply is given as a const char*, the same form the parser tests use.
        EXPECT_EQ (redactAccessTokens (c.reply), c.expected);
    }
}

//==============================================================================
TEST (AccountTextHelpers, UrlDecode)
{
    struct Case { const char* input; const char* expected; };

    // A '+' becomes a space. A '%' followed by two hex digits of either case becomes that
    // character, and an escape for zero is dropped ("a%00b" gives "ab"). A '%' without two hex
    // digits after it stays as it is. For example, in "%%41" the first '%' is kept and "%41"
    // decodes, giving "%A".
    const Case cases[] = {
        { "My+Voice%21", "My Voice!" },
        { "100%", "100%" },
        { "%zz1", "%zz1" },
        { "%4", "%4" },
        { "%41%42", "AB" },
        { "%2b%2B", "++" },
        { "a%00b", "ab" },
        { "%%41", "%A" },
        { "%4%41", "%4A" },
        { "My%20Voice%2FTwo", "My Voice/Two" },
        { "https%3A%2F%2Fhost%2Fpay%3Fs%3Dabc", "https://host/pay?s=abc" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (urlDecode (c.input), c.expected) << "input: " << c.input;

    // Escapes are single characters, not UTF-8 sequences.
    EXPECT_EQ (urlDecode ("%C3%A9"), juce::String::charToString (0xc3) + juce::String::charToString (0xa9));

    // Characters beyond ASCII are kept as they are.
    const auto accented = juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9+\xe5\xa3\xb0"));
    // Only the '+' changes. The accented and other non-ASCII characters pass through as they are.
    EXPECT_EQ (urlDecode (accented), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe5\xa3\xb0")));
}

TEST (AccountTextHelpers, SplitString)
{
    // The delimiter here is a single control character.
    const std::string d = "\x1f";

    struct Case { std::string text; std::vector<std::string> pieces; };

    // Every delimiter splits, so n delimiters give n + 1 pieces, empty ones included. For example,
    // one delimiter alone gives two empty pieces. Only empty text gives no pieces at all.
    const Case cases[] = {
        { "a", { "a" } },
        { "a" + d + "b", { "a", "b" } },
        { "a" + d, { "a", "" } },
        { d + "b", { "", "b" } },
        { "a" + d + d + "b", { "a", "", "b" } },
        { d, { "", "" } },
        { "", {} },
        { "user" + d + "token" + d, { "user", "token", "" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (splitString (c.text, d), c.pieces) << "text: " << c.text;

    // A delimiter of several characters is matched as a whole: "a--b--" has two delimiters, so it
    // gives three pieces, the last one empty.
    EXPECT_EQ (splitString ("a--b--", "--"), (std::vector<std::string> { "a", "b", "" }));
}
