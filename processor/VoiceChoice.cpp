/*
 * Checks a voice name and rate from outside, refusing bad names and clamping the rate.
 */
#include "processor/VoiceChoice.h"

namespace yelt
{

std::optional<VoiceChoice> VoiceChoice::checked (juce::String voice, int cps)
{
    if (voice.length() > maxNameLength)
        return std::nullopt;

    for (auto c : voice)
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return std::nullopt;

    // A cps of -5 becomes 0; 2'000'000 becomes 1'000'000.
    return VoiceChoice { std::move (voice), juce::jlimit (minCps, maxCps, cps) };
}

} // namespace yelt
