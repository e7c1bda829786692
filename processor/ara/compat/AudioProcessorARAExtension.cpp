#include "processor/ara/compat/AudioProcessorARAExtension.h"

namespace yelt::ara
{

bool AudioProcessorARAExtension::bindToARA (std::unique_ptr<ARARenderer> renderer)
{
    if (isBoundToARA())
        return false;

    playbackRenderer = std::move (renderer);
    boundToARA = true;
    return true;
}

void AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                                      juce::AudioProcessor::ProcessingPrecision precision)
{
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);

    isPrepared = true;
}

void AudioProcessorARAExtension::releaseResourcesForARA()
{
    if (isPrepared && playbackRenderer != nullptr)
        playbackRenderer->releaseResources();

    isPrepared = false;
}

} // namespace yelt::ara
