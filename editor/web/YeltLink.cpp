#include "editor/web/YeltLink.h"

#include <limits>

namespace yelt
{

namespace
{
    constexpr const char* scheme = "yelt://";

    // C's isspace in the "C" locale, which atoi uses.
    bool isCSpace (juce::juce_wchar c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
}

std::optional<juce::String> YeltLink::firstParameter (const juce::String& name) const
{
    const auto index = parameterNames.indexOf (name, false);

    if (index < 0)
        return std::nullopt;

    return parameterValues[index];
}

bool isYeltLink (const juce::String& address)
{
    return address.startsWith (scheme);
}

std::optional<YeltLink> parseYeltLink (const juce::String& address)
{
    if (! isYeltLink (address))
        return std::nullopt;

    const juce::URL url (address);
    return YeltLink { url.getDomain(), url.getSubPath (false),
                      url.getParameterNames(), url.getParameterValues() };
}

int atoiSaturated (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (isCSpace (*p))
        ++p;

    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    // Counted in the negative range, which holds one more value than the positive one.
    constexpr auto lowest = std::numeric_limits<int>::min();
    // The value is built as zero or negative, subtracting each digit, so "-2147483648" fits.
    int value = 0;
    bool saturated = false;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (int) (*p - '0');

        // Saturates when value * 10 - digit would fall below the int minimum: from -214748364,
        // digit 8 gives the minimum and digit 9 saturates; later digits are still consumed.
        if (value < (lowest + digit) / 10)
            saturated = true;
        else
            value = value * 10 - digit;
    }

    if (saturated)
        return negative ? lowest : std::numeric_limits<int>::max();

    if (negative)
        return value;

    // A positive "2147483648" reaches the minimum, which cannot be negated, so the maximum is
    // returned.
    return value == lowest ? std::numeric_limits<int>::max() : -value;
}

} // namespace yelt
