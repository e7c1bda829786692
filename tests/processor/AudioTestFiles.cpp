/*
 * Builds and reads the audio and state data that the processor tests compare against. decode turns
 * a WAV stream into a DecodedWav with its header fields and channel 0; decodeWav feeds it from
 * memory and decodeWavFile from disk. writeWavFile and quantise16 write through JUCE's 16-bit WAV
 * writer, and quantise16 decodes its own image so references carry the same rounding as saved
 * takes.
 */
#include "AudioTestFiles.h"

#include <juce_dsp/juce_dsp.h>

namespace yelt::test
{

namespace
{
    DecodedWav decode (juce::InputStream* stream)
    {
        DecodedWav result;
        juce::WavAudioFormat wav;
        // With true, the format deletes the stream if opening fails; otherwise the reader owns it,
        // so callers hand the stream over.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream, true));

        if (reader == nullptr)
            return result;

        result.valid = true;
        result.sampleRate = reader->sampleRate;
        result.numChannels = reader->numChannels;
        result.bitsPerSample = reader->bitsPerSample;
        // Only channel 0 is read, since the destination holds one pointer, so a stereo file yields
        // its left channel.
        result.samples.resize ((size_t) reader->lengthInSamples);

        if (! result.samples.empty())
        {
            float* const destination[] = { result.samples.data() };
            // A failed read clears valid; an empty file stays valid with no samples.
            result.valid = reader->read (destination, 1, 0, (int) result.samples.size());
        }

        return result;
    }
}

DecodedWav decodeWav (const juce::MemoryBlock& image)
{
    return decode (new juce::MemoryInputStream (image, false));
}

DecodedWav decodeWavFile (const juce::File& file)
{
    auto stream = file.createInputStream();
    return stream != nullptr ? decode (stream.release()) : DecodedWav {};
}

bool writeWavFile (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate)
{
    // A file output stream appends to an existing file, so the old file is removed first.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) channels.size(), 16, {}, 0));
    if (writer == nullptr)
        return false;

    // Released only once a writer exists, because the writer then owns and closes the stream; if
    // creation fails, the unique_ptr still closes it.
    stream.release();
    std::vector<const float*> pointers;

    for (auto& channel : channels)
        pointers.push_back (channel.data());

    return channels.empty() || channels[0].empty()
           || writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
}

std::vector<float> pcm16Ramp (int numSamples, int start, int step)
{
    std::vector<float> samples ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = pcm16 ((((start + i * step) % 16000) + 16000) % 16000 - 8000);

    return samples;
}

juce::MemoryBlock makeStateBlock (const juce::MemoryBlock& rawText)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) rawText.getSize());
    out.write (rawText.getData(), rawText.getSize());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock makeStateBlock (const juce::String& xmlText)
{
    return makeStateBlock (juce::MemoryBlock (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8()));
}

juce::MemoryBlock makeStateBlock (const juce::XmlElement& xml)
{
    return makeStateBlock (xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
}

std::vector<float> referenceChorus (std::vector<float> input, double sampleRate, float timingMs)
{
    juce::dsp::Chorus<float> chorus;
    chorus.prepare ({ sampleRate, (juce::uint32) input.size(), 1 });
    chorus.setRate (0.11f);
    // Depth follows the timing linearly: 50 ms gives 0.27 and 25 ms gives 0.135.
    chorus.setDepth (timingMs * 0.27f / 50.0f);
    chorus.setCentreDelay (5.0f);
    chorus.setFeedback (0.0f);
    chorus.setMix (1.0f);

    float* channels[] = { input.data() };
    juce::dsp::AudioBlock<float> block (channels, 1, input.size());
    chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
    return input;
}

std::vector<float> quantise16 (const std::vector<float>& samples)
{
    juce::MemoryBlock image;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (image, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        stream.release();
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }
    return decodeWav (image).samples;
}

} // namespace yelt::test
