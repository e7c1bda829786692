#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace yelt
{

/** Opens a take file named in a saved state, which may be stale, foreign or damaged.

    A file is only opened when it is a regular file with an absolute path that one of the
    registered formats reads as uncompressed audio (WAV or AIFF), with at least one channel, a
    plausible sample rate, a length that an audio buffer can count, and enough bytes to hold the
    samples its header announces. A WAV file must also pass the chunk walk of checkWavChunks before
    the framework's reader parses it, and samples that are not finite are refused. Nothing is
    allocated from the header before those checks, and the file is closed as soon as its samples
    are read.
*/
class TakeFileReader
{
public:
    TakeFileReader (juce::AudioFormatManager& formats, const juce::String& path);

    bool isOpen() const noexcept { return reader != nullptr; }

    juce::int64 getLengthInSamples() const noexcept;
    double getSampleRate() const noexcept;

    /** The first numSamples samples of channel 0 (at most the file's length) in a one-channel
        buffer; the file is closed afterwards, whatever the outcome. Empty when reading failed.
    */
    std::optional<juce::AudioBuffer<float>> readChannelZero (int numSamples);

    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 768000.0;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
};

} // namespace yelt
