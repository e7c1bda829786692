#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** What the chunk walk learnt of a RIFF/WAVE file: its format and how many frames its data chunk
    holds, counted the way the framework's reader will count them.
*/
struct WavLayout
{
    int formatTag = 0; ///< 1 integer PCM, 3 floating point, 0xfffe extensible
    int numChannels = 0;
    int bitsPerSample = 0;
    juce::uint32 sampleRate = 0;
    juce::int64 numFrames = 0;
};

/** Walks the chunks of a WAV file against the stream's real length, before JUCE's WAV reader sees
    it, and refuses (nullopt) what that reader would mishandle or what is not audio of ours:

    - anything but a RIFF/WAVE file (RF64 included: no take comes near 4 GB);
    - a chunk running past the end of the stream (JUCE 8's reader allocates a "bext" chunk at its
      claimed size and crashes when that fails, and loops for ever on a "LIST"/"adtl" chunk that
      ends beyond the stream), a "LIST" chunk whose pad byte is missing, and an "adtl" entry that
      does not fit its list or is too short for its fixed fields;
    - a second "fmt " or "data" chunk, or a "data" chunk before the "fmt " chunk;
    - a format other than integer PCM of 8, 16, 24 or 32 bits, 32-bit float, or the extensible
      form of those;
    - no channels or more than maxChannels, and no frames.

    Only the chunk headers and the format are read; the stream is left at an unspecified position.
*/
std::optional<WavLayout> checkWavChunks (juce::InputStream& stream);

/** A result or take with more channels than this is not audio of ours. */
inline constexpr int maxWavChannels = 8;

/** True when the first bytes of the stream say RIFF or RF64 (the WAV reader's files). The
    stream's position is restored.
*/
bool looksLikeWav (juce::InputStream& stream);

/** False when any sample is NaN or infinite: such audio would poison playback and level math. */
bool allSamplesFinite (const float* samples, int numSamples) noexcept;

} // namespace yelt
