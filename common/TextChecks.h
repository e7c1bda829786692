#pragma once

#include <juce_core/juce_core.h>

/** Checks on text from outside (a host's saved state, the service's replies, the plug-in's own
    files that anything may have replaced) before the framework's parsers see it. Shared by every
    reader of such text, so that one rule holds everywhere.
*/
namespace yelt
{
    /** True when the bytes are well-formed UTF-8: every sequence complete with continuation bytes
        where they belong, no over-long form, no surrogate, nothing beyond U+10FFFF. A zero byte is
        a character like any other here.

        juce::CharPointer_UTF8::isValidString counts continuation bytes without looking at them,
        so a lead byte can swallow a terminating zero, and the framework's parsers then step past
        the end of their buffer.
    */
    bool isStrictUtf8 (const void* data, size_t numBytes) noexcept;

    /** The framework's JSON parser recurses once per array or object, and keeps integer digits
        and exponent digits in fixed-size integers that overflow (undefined behaviour). No reply
        or file of ours comes near these bounds.
    */
    inline constexpr int maxJsonNesting = 64;
    inline constexpr int maxJsonIntegerDigits = 18;
    inline constexpr int maxJsonExponentDigits = 3;

    /** True when the JSON text nests no deeper than maxJsonNesting and holds no number with more
        than maxJsonIntegerDigits digits before its fraction or exponent, nor more than
        maxJsonExponentDigits exponent digits, nor a minus sign that no digit follows. Strings count
        as the framework reads them: in double or single quotes, with backslash escapes.
    */
    bool isJsonWithinBounds (const char* text, size_t numBytes) noexcept;

    /** JSON from outside, parsed only when it is strict UTF-8 within the bounds above; else void,
        as text that is not JSON at all gives.
    */
    juce::var parseCheckedJson (const void* data, size_t numBytes);
    juce::var parseCheckedJson (const juce::String& text);
}
