// Take files and the WAV rendering of a take.

#include "processor/PluginProcessor.h"

juce::File AudioPluginAudioProcessor::getBaseFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Yelt");
}

juce::String AudioPluginAudioProcessor::makeRecordingFileName (bool processed) const
{
    const auto tag = (processed ? voice : juce::String ("recording")).replace (" ", "_");
    return "Yelt_" + juce::Time::getCurrentTime().formatted ("%Y_%m_%d_%H_%M_%S_") + tag + ".wav";
}

juce::String AudioPluginAudioProcessor::saveBufferToFile (bool processed)
{
    const auto folder = getBaseFolder().getChildFile (processed ? "Processed" : "User Recordings");

    if (! folder.createDirectory())
        return {};

    juce::MemoryBlock block;
    if (! createMemoryBlock (block, (float) preparedSampleRate, processed, true) || block.isEmpty())
        return {};

    const auto file = folder.getChildFile (makeRecordingFileName (processed));
    return file.replaceWithData (block.getData(), block.getSize()) ? file.getFullPathName() : juce::String();
}

bool AudioPluginAudioProcessor::createMemoryBlock (juce::MemoryBlock& out, float targetRate, bool processed, bool)
{
    out.reset();
    juce::AudioBuffer<float> data;

    if (processed)
    {
        data.makeCopyOf (postCloudInputBuffer);
    }
    else
    {
        const auto n = (int) recordBufferLen.load();
        if (n == 0)
            return false;

        data.setSize (1, n);
        data.copyFrom (0, 0, recordBuffer, 0, 0, n);
    }

    auto stream = std::make_unique<juce::MemoryOutputStream> (out, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), targetRate, 1, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    if (data.getNumChannels() > 0 && data.getNumSamples() > 0)
        writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());

    return true;
}
