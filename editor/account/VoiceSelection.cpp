#include "editor/account/VoiceSelection.h"

#include "service/AccountRequests.h"

namespace yelt
{

namespace
{
    // C0, DEL and C1: urlDecode turns each escape into one character of code 0 to 255.
    bool isControlCharacter (juce::juce_wchar c) noexcept
    {
        return c < 0x20 || (c >= 0x7f && c < 0xa0);
    }
}

std::optional<VoiceSelection> VoiceSelection::fromLink (const juce::String& encodedVoice, int cps)
{
    auto name = urlDecode (encodedVoice);

    if (name.length() > maxNameLength)
        return std::nullopt;

    for (auto c : name)
        if (isControlCharacter (c))
            return std::nullopt;

    return VoiceSelection { std::move (name), juce::jlimit (minCps, maxCps, cps) };
}

} // namespace yelt
