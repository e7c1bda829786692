#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>

/*  Turning the host's times into sample counts. The host's numbers are not trusted: a value that is
    not finite, or so large that the sums the renderer and the capture make of it could overflow,
    gives no count at all, and the caller leaves that region (or that capture) alone.
*/
namespace yelt::ara
{
    /** 2^53: every whole number up to here is exact in a double, and sums of a few stay far inside
        a 64-bit integer. At any real sample rate it is millennia of audio.
    */
    constexpr double maxSamplePosition = 9007199254740992.0;

    inline std::optional<juce::int64> floorToSamples (double value) noexcept
    {
        if (! std::isfinite (value) || std::abs (value) > maxSamplePosition)
            return std::nullopt;

        return (juce::int64) std::floor (value);
    }

    inline std::optional<juce::int64> truncToSamples (double value) noexcept
    {
        if (! std::isfinite (value) || std::abs (value) > maxSamplePosition)
            return std::nullopt;

        return (juce::int64) value;
    }

    inline bool isUsableSampleRate (double rate) noexcept
    {
        return std::isfinite (rate) && rate > 0.0;
    }
}
