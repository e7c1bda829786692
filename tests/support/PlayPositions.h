#pragma once

// Without GoogleTest, so that the benchmarks can use it too.

#include <juce_audio_basics/juce_audio_basics.h>

namespace yelt::test
{

/** A playing (or stopped) host's position at 120 bpm: its time in samples, and in seconds at the rate. */
inline juce::AudioPlayHead::PositionInfo playingAt (juce::int64 timeInSamples, double sampleRate = 48000.0, bool playing = true)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds ((double) timeInSamples / sampleRate);
    info.setBpm (120.0);
    return info;
}

} // namespace yelt::test
