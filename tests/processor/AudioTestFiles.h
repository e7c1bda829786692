#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace yelt::test
{

/** A WAV image decoded back into its header fields and float samples. */
struct DecodedWav
{
    bool valid = false;
    double sampleRate = 0.0;
    unsigned int numChannels = 0;
    unsigned int bitsPerSample = 0;
    std::vector<float> samples; // channel 0
};

DecodedWav decodeWav (const juce::MemoryBlock& image);
DecodedWav decodeWavFile (const juce::File& file);

/** Writes channel data as a 16-bit WAV file the way the plug-in's own files look. */
bool writeWavFile (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate);

/** A 16-bit PCM sample as float. Below half scale the writer's float-to-integer path is exact, so
    such values read back bit for bit.
*/
inline float pcm16 (int value) { return (float) value / 32768.0f; }

/** A recognisable take of 16-bit-exact samples, all within +-8000 LSB, starting from start. */
std::vector<float> pcm16Ramp (int numSamples, int start, int step);

/** The host's state block around an XML text: "VC2!", the text length, the text and a zero byte. */
juce::MemoryBlock makeStateBlock (const juce::String& xmlText);
juce::MemoryBlock makeStateBlock (const juce::XmlElement& xml);
juce::MemoryBlock makeStateBlock (const juce::MemoryBlock& rawText);

/** Runs the upload chorus as the plug-in configures it, for comparison with what it rendered. */
std::vector<float> referenceChorus (std::vector<float> input, double sampleRate, float timingMs);

/** Quantises like the 16-bit WAV writer, so references compare with decoded images. */
std::vector<float> quantise16 (const std::vector<float>& samples);

} // namespace yelt::test
