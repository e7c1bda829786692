/*
 * Builds the JSON bodies for the login, account-info and pay-link calls, sends them through the
 * shared requester pool to the service, and turns each reply into either the success callback's
 * values or an error string. Each request function wraps the caller's two required callbacks in a
 * reply handler that calls the matching parse function. The parsers check each field's JSON type
 * before using it and report the first problem as text. The file also holds URL decoding, string
 * splitting, and a redactor that masks access-token values before a login reply is logged.
 */
#include "service/AccountRequests.h"

#include "common/TextChecks.h"
#include "service/RequesterPool.h"
#include "service/ServiceEndpoints.h"

#include <limits>

namespace
{
    // The version the service sees; it follows the project's version in CMake.
    const char* const pluginVersion = JucePlugin_VersionString;

    juce::MemoryBlock utf8Bytes (const juce::String& text)
    {
        // Every byte of the encoding and no terminating zero: non-ASCII text has more bytes than characters.
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    juce::MemoryBlock jsonBody (juce::DynamicObject::Ptr members)
    {
        // The var holds the object through its reference count, so the members stay alive while
        // JSON::toString serialises them.
        return utf8Bytes (juce::JSON::toString (juce::var (members.get())));
    }

    // The fields shared by the info and pay-link bodies. The login body builds its own set, with
    // the password in place of the token.
    juce::DynamicObject::Ptr accountMembers (const juce::String& username, const juce::String& accessToken)
    {
        juce::DynamicObject::Ptr members (new juce::DynamicObject());
        members->setProperty ("username", username);
        members->setProperty ("access_token", accessToken);
        members->setProperty ("plugin_version", pluginVersion);
        members->setProperty ("os", juce::SystemStats::getOperatingSystemName());
        return members;
    }

    juce::StringArray stringElements (const juce::var& array)
    {
        juce::StringArray strings;

        // getArray() is dereferenced unchecked, so the argument must be an array; every caller
        // checks isArray() first. Non-string elements are dropped, so ["a", 3, "b"] gives "a" and
        // "b".
        for (const auto& element : *array.getArray())
            if (element.isString())
                strings.add (element.toString());

        return strings;
    }

    void startAccountRequest (const juce::String& path, juce::MemoryBlock body,
                              RequesterCallback onReply, RequestErrorCallback onError)
    {
        // The pool takes the requester. The outcome reaches the caller only through the two
        // callbacks moved into it.
        RequesterPool::getInstance()->start (std::make_unique<ThreadedRequester> (serviceBaseUrl() + path,
                                                                                  std::move (body),
                                                                                  std::move (onReply),
                                                                                  std::move (onError)));
    }
}

//==============================================================================
void doLogin (const juce::String& username, const juce::String& password,
              LoginSuccessCallback onSuccess, RequestErrorCallback onError)
{
    jassert (onSuccess != nullptr && onError != nullptr);

    // The callbacks are copied into the handler, so they outlive this call for as long as the
    // request runs.
    auto onReply = [onSuccess, onError] (juce::String reply)
    {
        // The only text the plug-in logs; the token in it would open the account to whoever reads the log.
        juce::Logger::writeToLog ("Response: " + yelt::redactAccessTokens (reply));

        const auto parsed = yelt::parseLoginReply (reply);

        // values is dereferenced only when parsing succeeded.
        if (parsed.succeeded())
            onSuccess (parsed.values->accessToken, parsed.values->uid, parsed.values->availableModels);
        else
            onError (parsed.error);
    };

    startAccountRequest ("/login", yelt::makeLoginBody (username, password), std::move (onReply), std::move (onError));
}

void getInfo (const juce::String& username, const juce::String& accessToken,
              InfoSuccessCallback onSuccess, RequestErrorCallback onError)
{
    jassert (onSuccess != nullptr && onError != nullptr);

    auto onReply = [onSuccess, onError] (juce::String reply)
    {
        const auto parsed = yelt::parseInfoReply (reply);

        if (parsed.succeeded())
            onSuccess (parsed.values->balance, parsed.values->availableModels);
        else
            onError (parsed.error);
    };

    startAccountRequest ("/info", yelt::makeInfoBody (username, accessToken), std::move (onReply), std::move (onError));
}

void getPayLink (const juce::String& username, const juce::String& accessToken, const juce::String& daw,
                 PayLinkSuccessCallback onSuccess, RequestErrorCallback onError)
{
    jassert (onSuccess != nullptr && onError != nullptr);

    auto onReply = [onSuccess, onError] (juce::String reply)
    {
        const auto parsed = yelt::parsePayLinkReply (reply);

        if (parsed.succeeded())
            onSuccess (*parsed.values);
        else
            onError (parsed.error);
    };

    startAccountRequest ("/user/paylink", yelt::makePayLinkBody (username, accessToken, daw),
                         std::move (onReply), std::move (onError));
}

//==============================================================================
juce::String urlDecode (const juce::String& text)
{
    const auto isHexDigit = [] (juce::juce_wchar c) { return c < 0x80 && juce::CharacterFunctions::getHexDigitValue (c) >= 0; };

    // Split into whole code points first, so the index below steps by character, not by UTF-8
    // byte.
    juce::Array<juce::juce_wchar> in;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        in.add (p.getAndAdvance());

    juce::String decoded;
    decoded.preallocateBytes ((size_t) text.getNumBytesAsUTF8());

    for (int i = 0; i < in.size();)
    {
        const auto c = in.getUnchecked (i);

        // Characters beyond ASCII are kept whole: the link arguments are ASCII, and a byte-wise
        // reading of anything else would only produce broken text.
        if (c == '%' && i + 2 < in.size() && isHexDigit (in[i + 1]) && isHexDigit (in[i + 2]))
        {
            // Each escape becomes one character with that code, so "%C3%A9" gives two characters
            // rather than one.
            const auto code = juce::CharacterFunctions::getHexDigitValue (in[i + 1]) * 16
                              + juce::CharacterFunctions::getHexDigitValue (in[i + 2]);

            // "%00" is dropped, so the result never holds a zero character.
            if (code != 0)
                decoded += (juce::juce_wchar) code;

            i += 3;
            continue;
        }

        decoded += (c == '+' ? (juce::juce_wchar) ' ' : c);
        ++i;
    }

    return decoded;
}

// Splits at every occurrence of the delimiter. A leading or trailing delimiter yields an empty
// piece: "a,,b," with "," gives "a", "", "b", "". Empty text gives no pieces.
std::vector<std::string> splitString (std::string text, std::string delimiter)
{
    // An empty delimiter would be found at position 0 each time and never shorten the text.
    jassert (! delimiter.empty());
    std::vector<std::string> pieces;

    while (! text.empty())
    {
        const auto position = text.find (delimiter);

        if (position == std::string::npos)
        {
            pieces.push_back (text);
            break;
        }

        pieces.push_back (text.substr (0, position));
        text.erase (0, position + delimiter.size());

        // Without this, the empty piece after a trailing delimiter would be lost, because the loop
        // ends on empty text.
        if (text.empty())
            pieces.emplace_back();
    }

    return pieces;
}

//==============================================================================
namespace yelt
{

ParsedReply<LoginReply> parseLoginReply (const juce::String& replyText)
{
    using Result = ParsedReply<LoginReply>;
    const auto reply = parseCheckedJson (replyText);
    // A missing status reads as "" and fails the success check below, reporting the server's
    // message or "Unknown Error".
    const auto status = reply.getProperty ("status", "");

    if (! status.isString())
        return Result::failure ("status isnt a string");

    if (status.toString() != "success")
        return Result::failure (reply.getProperty ("message", "Unknown Error").toString());

    // Defaulting to "" makes a missing field fail the type checks below instead of passing as
    // empty.
    const auto models = reply.getProperty ("available_models", "");
    const auto accessToken = reply.getProperty ("access_token", "");

    if (! models.isArray())
        return Result::failure ("models isnt an array");

    if (! accessToken.isString())
        return Result::failure ("accessToken isnt a string");

    if (models.getArray()->isEmpty())
        return Result::failure ("models is empty");

    if (accessToken.toString().isEmpty())
        return Result::failure ("accessTokenStr is empty");

    LoginReply values;
    values.accessToken = accessToken.toString();
    // uid is the only optional field: it stays "unknown" when absent, empty or not a string.
    values.uid = "unknown";

    if (const auto uid = reply.getProperty ("uid", {}); uid.isString() && uid.toString().isNotEmpty())
        values.uid = uid.toString();

    values.availableModels = stringElements (models);
    return Result::success (std::move (values));
}

ParsedReply<InfoReply> parseInfoReply (const juce::String& replyText)
{
    using Result = ParsedReply<InfoReply>;
    const auto reply = parseCheckedJson (replyText);
    const auto status = reply.getProperty ("status", "");

    if (! status.isString())
        return Result::failure ("status isnt a string");

    // Unlike login, this failure does not pass on the server's message.
    if (status.toString() != "success")
        return Result::failure ("non success status received");

    const auto balance = reply.getProperty ("balance", "");
    const auto models = reply.getProperty ("available_models", "");

    if (! models.isArray())
        return Result::failure ("models isnt an array");

    // The JSON reader returns integer literals beyond 32 bits as 64-bit values; a fraction or an
    // exponent makes a double, which is no balance.
    if (! (balance.isInt() || balance.isInt64()))
        return Result::failure ("balance isnt int64");

    if (models.getArray()->isEmpty())
        return Result::failure ("updatemodels is empty");

    // For example, 5000000000 becomes 2147483647, -3 becomes 0, and 1200 stays 1200.
    InfoReply values;
    // A balance out of the service's 32-bit range is shown at its nearest end, never as a huge
    // number: a negative one as 0.
    values.balance = (juce::uint64) juce::jlimit ((juce::int64) 0,
                                                  (juce::int64) std::numeric_limits<juce::int32>::max(),
                                                  (juce::int64) balance);
    values.availableModels = stringElements (models);
    return Result::success (std::move (values));
}

ParsedReply<juce::String> parsePayLinkReply (const juce::String& replyText)
{
    using Result = ParsedReply<juce::String>;
    const auto reply = parseCheckedJson (replyText);

    // An array counts as an object to var::isObject(); only a JSON object will do.
    if (reply.getDynamicObject() == nullptr)
        return Result::failure ("Invalid JSON response from server.");

    // A missing status fails here too. A missing message leaves the error text ending after the
    // colon.
    if (reply.getProperty ("status", "").toString() != "success")
        return Result::failure ("Non-success status received: " + reply.getProperty ("message", "").toString());

    const auto payLink = reply.getProperty ("paylink", {});

    // An empty link counts as missing, so success always carries a non-empty string.
    if (! payLink.isString() || payLink.toString().isEmpty())
        return Result::failure ("paylink field is missing or not a string in the response.");

    return Result::success (payLink.toString());
}

juce::MemoryBlock makeLoginBody (const juce::String& username, const juce::String& password)
{
    juce::DynamicObject::Ptr members (new juce::DynamicObject());
    members->setProperty ("username", username);
    members->setProperty ("password", password);
    members->setProperty ("plugin_version", pluginVersion);
    members->setProperty ("os", juce::SystemStats::getOperatingSystemName());
    return jsonBody (members);
}

juce::MemoryBlock makeInfoBody (const juce::String& username, const juce::String& accessToken)
{
    return jsonBody (accountMembers (username, accessToken));
}

juce::MemoryBlock makePayLinkBody (const juce::String& username, const juce::String& accessToken, const juce::String& daw)
{
    auto members = accountMembers (username, accessToken);
    // in_webview is always true in this body. daw is sent as the caller gives it.
    members->setProperty ("in_webview", true);
    members->setProperty ("daw", daw);
    return jsonBody (members);
}

// Works on the raw text rather than parsed JSON, so tokens are masked even in a reply that does
// not parse. Example: {"access_token": "abc", "n":1} becomes {"access_token": "<redacted>",
// "n":1}.
juce::String redactAccessTokens (const juce::String& replyText)
{
    static const std::string key = "\"access_token\"";
    static const std::string replacement = "\"<redacted>\"";

    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

    std::string text = replyText.toStdString();
    std::string::size_type from = 0;

    while ((from = text.find (key, from)) != std::string::npos)
    {
        auto pos = from + key.size();

        while (pos < text.size() && isSpace (text[pos]))
            ++pos;

        // The key without a colon after it, such as a value that happens to read "access_token",
        // is no key. The search then resumes past it.
        if (pos >= text.size() || text[pos] != ':')
        {
            from = pos;
            continue;
        }

        ++pos;

        while (pos < text.size() && isSpace (text[pos]))
            ++pos;

        auto end = pos;

        // A quoted value is replaced together with its quotes; the replacement brings its own.
        if (end < text.size() && text[end] == '"')
        {
            // To the closing quote, past escaped ones; a reply cut short loses everything after.
            for (++end; end < text.size() && text[end] != '"'; ++end)
                if (text[end] == '\\')
                    ++end;

            // Steps past the closing quote, or stops at the end of the text when none was found.
            end = std::min (end + 1, text.size());
        }
        else
        {
            // Not a string: the value runs to the next separator.
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && ! isSpace (text[end]))
                ++end;
        }

        // An empty unquoted value, as in "access_token":} in a broken reply, is left alone.
        if (end > pos)
            text.replace (pos, end - pos, replacement);

        // Resumes after the inserted text, so the replacement is never scanned again. With nothing
        // replaced, pos is already past the colon, so the loop still moves forward.
        from = pos + (end > pos ? replacement.size() : 0);
    }

    // toStdString produced UTF-8, so the edited bytes are read back as UTF-8.
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

} // namespace yelt
