#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/*  The plug-in's own ARA layer. JUCE builds its ARA classes only against the ARA SDK, which is not
    available here, so the layer carries the few pieces the processor relies on, under the names the
    rest of the code expects. No Linux host binds a plug-in through it; the test host does.
*/
namespace yelt::ara
{

/** Renders audio for the regions an ARA host assigned to a plug-in instance. */
class ARARenderer
{
public:
    virtual ~ARARenderer() = default;

    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumSamplesPerBlock*/, int /*numChannels*/,
                                juce::AudioProcessor::ProcessingPrecision) {}
    virtual void releaseResources() {}

    virtual bool processBlock (juce::AudioBuffer<float>& buffer,
                               juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept = 0;
};

/** Base of a processor that an ARA host can bind to one of its document controllers. */
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension() = default;
    virtual ~AudioProcessorARAExtension() = default;

    bool isBoundToARA() const noexcept { return boundToARA.load(); }

    template <typename RendererType = ARARenderer>
    RendererType* getPlaybackRenderer() const noexcept { return dynamic_cast<RendererType*> (playbackRenderer.get()); }

    /** Binds this instance as the ARA host does, with an optional playback renderer. Fails when the
        instance is already bound. Until the document controller exists this is the test host's
        way in.
    */
    bool bindToARA (std::unique_ptr<ARARenderer> renderer);

protected:
    void prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision);
    void releaseResourcesForARA();

private:
    std::atomic<bool> boundToARA { false };
    bool isPrepared = false;
    std::unique_ptr<ARARenderer> playbackRenderer;

    JUCE_DECLARE_NON_COPYABLE (AudioProcessorARAExtension)
};

} // namespace yelt::ara
