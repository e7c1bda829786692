/*
 * Screens text from outside before the framework's JSON parser sees it. parseCheckedJson rejects
 * empty or over-long input, then parses only when both isStrictUtf8 and isJsonWithinBounds pass.
 * Each check makes a single pass over the bytes; the JSON check keeps just the quote state, the
 * nesting depth and the length of the current digit run.
 */
#include "common/TextChecks.h"

#include <limits>

namespace yelt
{

bool isStrictUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    // A null pointer passes only when it claims zero bytes.
    if (bytes == nullptr)
        return numBytes == 0;

    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The ranges of the second byte are RFC 3629's: they rule out over-long forms, surrogates
        // (U+D800 to U+DFFF) and values beyond U+10FFFF.
        size_t length = 0;
        // These limits apply to the second byte only. The branches below narrow them: lead 0xe0
        // with second byte 0x9f fails because 0x9f is below 0xa0.
        juce::uint8 low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)      { length = 2; }
        else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
        else if (lead == 0xed)                 { length = 3; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef) { length = 3; }
        else if (lead == 0xf0)                 { length = 4; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) { length = 4; }
        else if (lead == 0xf4)                 { length = 4; high = 0x8f; }
        else                                   return false;

        // The length test comes before the reads, so they stay inside the buffer. A lead 0xc3 as
        // the last byte leaves 1 byte where 2 are needed, and fails.
        if (numBytes - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

bool isJsonWithinBounds (const char* text, size_t numBytes) noexcept
{
    int depth = 0;
    char quote = 0;
    bool escaped = false;
    int digits = 0, digitLimit = 0;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = text[i];

        // Inside a string, brackets, digits and minus signs do not count until the matching quote
        // closes it.
        if (quote != 0)
        {
            if (escaped)         escaped = false;
            else if (c == '\\')  escaped = true;
            else if (c == quote) quote = 0;

            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (digits == 0)
            {
                // What comes before the run says which part of a number it is.
                const auto before = i > 0 ? text[i - 1] : ' ';
                // In "1e+123", the '1' after '+' finds 'e' two places back, so the exponent limit
                // of 3 applies. Digits after '.' are unlimited.
                const auto beforeSign = (before == '+' || before == '-') && i > 1 ? text[i - 2] : before;
                digitLimit = before == '.' ? std::numeric_limits<int>::max()
                           : beforeSign == 'e' || beforeSign == 'E' ? maxJsonExponentDigits
                           : maxJsonIntegerDigits;
            }

            if (++digits > digitLimit)
                return false;

            continue;
        }

        // Any non-digit ends the run, so the next digit works out its limit again.
        digits = 0;

        if (c == '-')
        {
            // The parser reads the character after a minus sign (and white space) as a digit
            // whatever it is, and at the end of the text steps past the terminating zero.
            auto next = i + 1;

            while (next < numBytes && (text[next] == ' ' || (text[next] >= '\t' && text[next] <= '\r')))
                ++next;

            if (next == numBytes || text[next] < '0' || text[next] > '9')
                return false;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNesting)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // A stray closing bracket cannot push depth below zero, so it cannot earn extra
            // nesting later.
            depth = juce::jmax (0, depth - 1);
        }
    }

    return true;
}

juce::var parseCheckedJson (const void* data, size_t numBytes)
{
    const auto* text = static_cast<const char*> (data);

    // The int bound is needed because fromUTF8 takes an int length.
    if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max()
        || ! isStrictUtf8 (text, numBytes) || ! isJsonWithinBounds (text, numBytes))
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (text, (int) numBytes));
}

juce::var parseCheckedJson (const juce::String& text)
{
    // A String's bytes go through the same checks as raw data.
    return parseCheckedJson (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

} // namespace yelt
