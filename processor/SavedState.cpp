// Saving and restoring the instance's state with the host's project.

#include "processor/PluginProcessor.h"

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();
    state.setProperty ("userRecordingFilePath", userRecordingFilePath, nullptr);
    state.setProperty ("processedRecordingFilePath", processedRecordingFilePath, nullptr);
    state.setProperty ("voice", voice, nullptr);
    state.setProperty ("cps", cps, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameterState.state.getType()))
        return;

    parameterState.replaceState (juce::ValueTree::fromXml (*xml));
    const auto tree = parameterState.copyState();
    voice = tree.getProperty ("voice", "").toString();
    cps = (int) tree.getProperty ("cps", 0);
}

void AudioPluginAudioProcessor::writePositionToTree (const PositionInfo&, juce::ValueTree&) {}

AudioPluginAudioProcessor::PositionInfo AudioPluginAudioProcessor::readPositionFromTree (const juce::ValueTree&)
{
    return {};
}
