#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <optional>

/** Small real-time-safe calculations of the audio callback, kept apart so they can be tested as
    tables.
*/
namespace yelt
{

/** Level of one block for the level display: 0 at -60 dB, 1 at 0 dB, -2/3 at the -100 dB floor
    (also for an empty or non-finite block). Computed in single precision over channel 0.
*/
inline float blockLevel (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return (-100.0f + 60.0f) / 60.0f;

    // Independent partial sums let the compiler keep several multiplies in flight.
    float partial[8] {};
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
        for (int k = 0; k < 8; ++k)
            partial[k] += samples[i + k] * samples[i + k];

    float sum = 0.0f;
    for (auto p : partial)
        sum += p;
    for (; i < numSamples; ++i)
        sum += samples[i] * samples[i];

    const float meanSquare = sum / (float) numSamples;
    const float rms = std::sqrt (meanSquare) + 1e-9f;
    const float db = rms > 0.0f ? std::max (20.0f * std::log10 (rms), -100.0f) : -100.0f;
    return (db + 60.0f) / 60.0f;
}

/** Where a converted take of L samples, recorded from host sample S, lands in a block of n samples
    starting at host sample T: block samples [dest, dest + count) take converted samples
    [src, src + count).
*/
struct PlaybackSpan
{
    int dest = 0;
    juce::int64 src = 0;
    int count = 0;
};

inline std::optional<PlaybackSpan> alignConvertedTake (juce::int64 blockStart, int numSamples,
                                                       juce::int64 takeStart, juce::int64 takeLength) noexcept
{
    // Positions come from hosts and saved projects; ones this far out cannot be real sample times,
    // and refusing them keeps the arithmetic below from overflowing.
    constexpr juce::int64 limit = juce::int64 (1) << 62;

    if (numSamples <= 0 || takeLength <= 0 || takeLength > limit
        || blockStart < -limit || blockStart > limit || takeStart < -limit || takeStart > limit)
        return std::nullopt;

    if (blockStart + numSamples < takeStart || blockStart > takeStart + takeLength)
        return std::nullopt;

    const auto offset = takeStart - blockStart;
    PlaybackSpan span;
    span.dest = offset > 0 ? (int) offset : 0;
    span.src = offset > 0 ? 0 : -offset;
    span.count = (int) std::min<juce::int64> (numSamples - span.dest, takeLength - span.src);

    if (span.count <= 0)
        return std::nullopt;

    return span;
}

} // namespace yelt
