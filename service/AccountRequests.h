#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

/** Callbacks of the account requests. Each request calls exactly one of its two callbacks, once,
    on the request's own thread.
*/
using LoginSuccessCallback = std::function<void (juce::String accessToken, const juce::String& uid, juce::StringArray availableModels)>;
using InfoSuccessCallback = std::function<void (juce::uint64 balance, juce::StringArray availableModels)>;
using PayLinkSuccessCallback = std::function<void (juce::String payLink)>;
using RequestErrorCallback = std::function<void (juce::String message)>;

/** Logs in with a user name or e-mail address and a password. */
void doLogin (const juce::String& username, const juce::String& password,
              LoginSuccessCallback onSuccess, RequestErrorCallback onError);

/** Asks for the credit balance of a logged-in account. */
void getInfo (const juce::String& username, const juce::String& accessToken,
              InfoSuccessCallback onSuccess, RequestErrorCallback onError);

/** Asks for a personal link to the payment page. */
void getPayLink (const juce::String& username, const juce::String& accessToken, const juce::String& daw,
                 PayLinkSuccessCallback onSuccess, RequestErrorCallback onError);

/** Decodes the argument of a web page's link: "+" is a space and each "%XX" one character of code
    0xXX; a "%" without two hex digits stays as it is.
*/
juce::String urlDecode (const juce::String& text);

/** Splits at every occurrence of the delimiter; a trailing delimiter gives a last, empty piece
    and the empty text no piece at all. The delimiter must not be empty.
*/
std::vector<std::string> splitString (std::string text, std::string delimiter);

namespace yelt
{
    /** Either the values read from a reply or the one text that says why the reply was refused. */
    template <typename Values>
    struct ParsedReply
    {
        std::optional<Values> values;
        juce::String error;

        bool succeeded() const noexcept { return values.has_value(); }

        static ParsedReply success (Values v) { return { std::move (v), {} }; }
        static ParsedReply failure (juce::String message) { return { std::nullopt, std::move (message) }; }
    };

    struct LoginReply
    {
        juce::String accessToken;
        juce::String uid;
        juce::StringArray availableModels;
    };

    struct InfoReply
    {
        juce::uint64 balance = 0;
        juce::StringArray availableModels;
    };

    /** The account replies' checks, in order; pure, so that they can be tested as tables. */
    ParsedReply<LoginReply> parseLoginReply (const juce::String& replyText);
    ParsedReply<InfoReply> parseInfoReply (const juce::String& replyText);
    ParsedReply<juce::String> parsePayLinkReply (const juce::String& replyText);

    /** The request bodies: JSON text, sent as its UTF-8 bytes. */
    juce::MemoryBlock makeLoginBody (const juce::String& username, const juce::String& password);
    juce::MemoryBlock makeInfoBody (const juce::String& username, const juce::String& accessToken);
    juce::MemoryBlock makePayLinkBody (const juce::String& username, const juce::String& accessToken, const juce::String& daw);

    /** The reply text with the value of every "access_token" member replaced by "<redacted>", also
        in a reply that is cut short or not JSON at all; the rest of the text is unchanged.
    */
    juce::String redactAccessTokens (const juce::String& replyText);
}
