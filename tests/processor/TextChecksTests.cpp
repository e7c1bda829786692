// The checks every reader of outside text runs before the framework's parsers: strict UTF-8 and the
// bounds of the JSON parser.

#include "common/TextChecks.h"

#include <gtest/gtest.h>

#include <string>

using namespace yelt;

namespace
{
    std::string nested (int depth, const std::string& inside = {})
    {
        return std::string ((size_t) depth, '[') + inside + std::string ((size_t) depth, ']');
    }

    bool withinBounds (const std::string& text)
    {
        return isJsonWithinBounds (text.data(), text.size());
    }
}

// Each row is one byte sequence. The std::string rows built with an explicit length of 3 keep
// their zero bytes, which a plain literal would cut off at the first zero.
TEST (StrictUtf8, AcceptsWellFormedTextAndRefusesEveryMalformedSequence)
{
    // name labels the row in the failure message. valid is the result isStrictUtf8 must give for
    // the whole of bytes.
    struct Case { const char* name; std::string bytes; bool valid; };

    const Case cases[] = {
        { "empty", "", true },
        { "ASCII", "savedParams", true },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", true },
        { "the last code point", "\xf4\x8f\xbf\xbf", true },
        { "a zero byte", std::string ("a\0b", 3), true },
        { "a lone continuation byte", "a\x80", false },
        { "a lead byte at the end", "abc\xe2\x82", false },
        // JUCE's isValidString takes these: it never looks at the continuation bytes themselves.
        { "a zero byte as continuation", std::string ("\xe1\x00\x80", 3), false },
        { "ASCII as continuation", "\xe1\x41\x80", false },
        { "a bad third byte of four", "\xf0\x9f\x41\xb5", false },
        { "over-long two bytes", "\xc0\xaf", false },
        { "over-long three bytes", "\xe0\x80\xaf", false },
        { "over-long four bytes", "\xf0\x80\x80\xaf", false },
        { "a surrogate", "\xed\xa0\x80", false },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a lead byte no sequence has", "\xf8\x88\x80\x80\x80", false },
    };

    // The row name is streamed after the check, so a failure says which sequence was judged
    // wrongly.
    for (const auto& c : cases)
        EXPECT_EQ (isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.name;

    // A null pointer with zero length counts as empty text and passes, like the "empty" row.
    EXPECT_TRUE (isStrictUtf8 (nullptr, 0));
}

TEST (JsonBounds, NestingCountsTheBracketsTheParserSees)
{
    // within is the result isJsonWithinBounds must give for the whole text.
    struct Case { const char* name; std::string text; bool within; };

    // Rows sit either side of maxJsonNesting. Brackets inside double- or single-quoted strings are
    // not counted. Closing brackets that come before any opening one do not lower the depth.
    const Case cases[] = {
        { "as deep as allowed", nested (maxJsonNesting), true },
        { "one level deeper", nested (maxJsonNesting + 1), false },
        { "objects count too", std::string ((size_t) maxJsonNesting + 1, '{'), false },
        { "brackets in a string", "[\"" + std::string (1000, '[') + "\"]", true },
        { "brackets in a single-quoted string", "['" + std::string (1000, '[') + "']", true },
        { "brackets after an escaped quote", R"(["\"", )" + nested (maxJsonNesting + 1) + "]", false },
        // A double quote inside single quotes opens no string, so the brackets after it count.
        { "brackets after a double quote in single quotes", R"(['"', )" + nested (maxJsonNesting + 1) + "]", false },
        { "closers first do not make room", "]]]]" + nested (maxJsonNesting + 1), false },
        { "a million brackets", std::string (1 << 20, '['), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (withinBounds (c.text), c.within) << c.name;
}

TEST (JsonBounds, NumbersKeepToWhatTheParserHolds)
{
    // Builds a run of n nines, e.g. digits (3) gives "999", so each row lands just inside or just
    // outside a digit limit.
    const auto digits = [] (int n) { return std::string ((size_t) n, '9'); };

    struct Case { const char* name; std::string text; bool within; };

    // The limits these rows pin down: 18 integer digits pass and 19 fail, even after "- " or
    // before a fraction. Fraction digits are unlimited. Three exponent digits pass and four fail.
    // Digits and minus signs inside strings are not numbers. A minus sign not followed by digits
    // is refused.
    const Case cases[] = {
        { "18 integer digits", "[" + digits (18) + "]", true },
        { "19 integer digits", "[" + digits (19) + "]", false },
        { "19 digits after a minus sign and space", "[- " + digits (19) + "]", false },
        { "19 digits before a fraction", "[" + digits (19) + ".5]", false },
        { "any number of fraction digits", "[0." + digits (400) + "]", true },
        { "three exponent digits", "[1e308, 2E-999, 3.5e+100]", true },
        { "four exponent digits", "[1e1000]", false },
        { "four exponent digits after a sign", "[1.5E+0001]", false },
        { "a minus sign, white space and digits", "[-1, - 2, -\n3.5, 1e-5]", true },
        { "a minus sign at the end", "[ -", false },
        { "a minus sign before a letter", "[-x]", false },
        { "minus signs in strings", R"(["-", '-'])", true },
        { "long digit runs in strings", R"({"a": ")" + digits (40) + R"(", 'b': ')" + digits (40) + "'}", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (withinBounds (c.text), c.within) << c.name;
}

TEST (CheckedJson, ParsesOnlyTextThatPassesEveryCheck)
{
    // The outer object plus maxJsonNesting - 1 arrays makes a total depth of exactly
    // maxJsonNesting, the deepest the bounds allow, so parsing must still succeed.
    const juce::String good (R"({"status": "success", "balance": 12, "nested": )" + nested (maxJsonNesting - 1) + "}");
    const auto parsed = parseCheckedJson (good);
    // ASSERT stops here, because indexing a non-object below would not test the balance at all.
    ASSERT_NE (parsed.getDynamicObject(), nullptr);
    EXPECT_EQ ((int) parsed["balance"], 12);

    // There is one text per check: too deep, an integer of 20 digits, an exponent of 11 digits,
    // malformed UTF-8 inside a string, and empty text.
    const std::string refused[] = {
        std::string (1 << 20, '['),
        R"({"balance": 99999999999999999999})",
        R"({"balance": 1e99999999999})",
        "{\"status\": \"succ\xe1\x41\x80ss\"}",
        "",
    };

    // This uses the pointer-and-size overload. A refused text gives a void var, not a partial
    // result. Only 40 characters are printed, so the megabyte of brackets does not flood the log.
    for (const auto& text : refused)
        EXPECT_TRUE (parseCheckedJson (text.data(), text.size()).isVoid()) << text.substr (0, 40);
}
