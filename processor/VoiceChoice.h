#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** A voice and its credits per second, as the processor holds them (empty voice: none chosen). */
struct VoiceChoice
{
    /** Longest name taken, in characters. */
    static constexpr int maxNameLength = 256;

    /** The credits-per-second range taken. The waveform view's cost line and the upload work
        within it.
    */
    static constexpr int minCps = 0, maxCps = 1'000'000;

    juce::String voice;
    int cps = 0;

    /** What reaches the processor from outside (a library page's link, a host's saved state) before
        it goes into the upload's metadata and the result files' names. A name with a control
        character (C0, DEL or C1), or longer than maxNameLength, is refused: nothing. A rate outside
        [minCps, maxCps] is held at its nearer end. The empty name is taken.
    */
    static std::optional<VoiceChoice> checked (juce::String voice, int cps);
};

} // namespace yelt
