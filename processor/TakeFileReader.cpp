#include "processor/TakeFileReader.h"

#include "common/WavChunkCheck.h"

#include <filesystem>
#include <limits>

namespace yelt
{

namespace
{
    bool isRegularFile (const juce::File& file)
    {
        // Devices and pipes pass File::existsAsFile, and reading one could block for ever.
        std::error_code error;
        return std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error);
    }

    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    }

    bool headerIsBackedByFile (const juce::AudioFormatReader& reader, juce::int64 fileSize)
    {
        if (reader.numChannels < 1
            || ! (reader.sampleRate >= TakeFileReader::minSampleRate && reader.sampleRate <= TakeFileReader::maxSampleRate)
            || reader.lengthInSamples <= 0
            || reader.lengthInSamples > std::numeric_limits<int>::max())
            return false;

        // A compressed file can announce any length in a few bytes, and its size says nothing about
        // it. Take files are always our own uncompressed WAV files, so others are refused.
        if (! isUncompressed (reader))
            return false;

        const auto bytesPerFrame = (juce::int64) reader.numChannels * juce::jmax (1, (int) reader.bitsPerSample / 8);
        return reader.lengthInSamples <= fileSize / bytesPerFrame;
    }
}

TakeFileReader::TakeFileReader (juce::AudioFormatManager& formats, const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);

    if (! isRegularFile (file))
        return;

    // The framework's WAV reader trusts the chunk sizes it finds; a file it would mishandle is
    // refused before it is parsed.
    if (auto stream = file.createInputStream(); stream == nullptr
        || (looksLikeWav (*stream) && ! checkWavChunks (*stream).has_value()))
        return;

    reader.reset (formats.createReaderFor (file));

    if (reader != nullptr && ! headerIsBackedByFile (*reader, file.getSize()))
        reader.reset();
}

juce::int64 TakeFileReader::getLengthInSamples() const noexcept
{
    return reader != nullptr ? reader->lengthInSamples : 0;
}

double TakeFileReader::getSampleRate() const noexcept
{
    return reader != nullptr ? reader->sampleRate : 0.0;
}

std::optional<juce::AudioBuffer<float>> TakeFileReader::readChannelZero (int numSamples)
{
    if (reader == nullptr)
        return std::nullopt;

    const auto count = (int) juce::jlimit<juce::int64> (0, reader->lengthInSamples, numSamples);

    if (count == 0)
    {
        reader.reset();
        return std::nullopt;
    }

    juce::AudioBuffer<float> samples (1, count);
    float* const destination[] = { samples.getWritePointer (0) };
    const bool ok = reader->read (destination, 1, 0, count);
    reader.reset();

    if (! ok || ! allSamplesFinite (samples.getReadPointer (0), count))
        return std::nullopt;

    return samples;
}

} // namespace yelt
