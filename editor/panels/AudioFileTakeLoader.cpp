#include "editor/panels/AudioFileTakeLoader.h"

#include "common/OneShotResampler.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <vector>

namespace
{
    constexpr int readChunkFrames = 1 << 15;

    bool isUsableFile (const juce::AudioFormatReader& reader)
    {
        return std::isfinite (reader.sampleRate)
               && reader.sampleRate > 0.0
               && reader.sampleRate <= AudioFileTakeLoader::maxFileSampleRate
               && reader.numChannels > 0
               && reader.lengthInSamples > 0;
    }

    /** The file as one channel: its only channel, or the average of its first two. Read in chunks,
        so a stereo file never needs a second full-length buffer.
    */
    bool readAsMono (juce::AudioFormatReader& reader, std::vector<float>& mono)
    {
        const auto channelsUsed = (int) juce::jmin (reader.numChannels, 2u);
        juce::AudioBuffer<float> chunk (channelsUsed, readChunkFrames);

        for (juce::int64 position = 0; position < reader.lengthInSamples; position += readChunkFrames)
        {
            const auto frames = (int) juce::jmin ((juce::int64) readChunkFrames, reader.lengthInSamples - position);

            if (! reader.read (&chunk, 0, frames, position, true, channelsUsed > 1))
                return false;

            auto* out = mono.data() + position;

            if (channelsUsed == 1)
            {
                juce::FloatVectorOperations::copy (out, chunk.getReadPointer (0), frames);
            }
            else
            {
                juce::FloatVectorOperations::add (out, chunk.getReadPointer (0), chunk.getReadPointer (1), frames);
                juce::FloatVectorOperations::multiply (out, 0.5f, frames);
            }
        }

        return true;
    }
}

juce::String AudioFileTakeLoader::load (AudioPluginAudioProcessor& processor, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (processor.formatManager.createReaderFor (file));

    if (reader == nullptr || ! isUsableFile (*reader))
        return couldNotReadText;

    const auto fileSeconds = (double) reader->lengthInSamples / reader->sampleRate;

    if (fileSeconds > AudioPluginAudioProcessor::maxTakeSeconds)
        return tooLongText;

    std::vector<float> mono ((size_t) reader->lengthInSamples);

    if (! readAsMono (*reader, mono))
        return couldNotReadText;

    // Before the host gives a rate the take stays at the file's; prepareToPlay brings it along.
    const auto hostRate = processor.getSessionRate();
    const auto sessionRate = yelt::OneShotResampler::isUsableRate (hostRate) ? hostRate : reader->sampleRate;
    const auto takeLength = yelt::OneShotResampler::getOutputLength ((juce::int64) mono.size(), reader->sampleRate, sessionRate);

    if (takeLength <= 0 || takeLength > std::numeric_limits<int>::max())
        return couldNotReadText;

    juce::AudioBuffer<float> take (1, (int) takeLength);

    if (! yelt::OneShotResampler::process (mono.data(), mono.size(), reader->sampleRate,
                                           take.getWritePointer (0), (size_t) takeLength, sessionRate))
        return couldNotReadText;

    // Whatever reads the capture trusts the rate it is given with it here, which is not always the
    // rate the capture had before (an upload keeps that through a rate change).
    processor.replaceCapture (take, (int) takeLength, sessionRate, fileSeconds);
    // `take` now holds the previous capture buffer, freed here, outside the locks.

    processor.statusMessage = {};
    processor.doDrawPreProcessVisualizer();
    return {};
}
