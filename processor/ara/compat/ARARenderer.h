#pragma once

#include "processor/ara/compat/ARAModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace yelt::ara
{

class AudioProcessorARAExtension;

/** Renders audio for a plug-in instance that an ARA host bound to one of its documents. */
class ARARenderer
{
public:
    /** yes: the host only ever renders this instance offline, so reads may wait for the host. */
    enum class AlwaysNonRealtime { no, yes };

    virtual ~ARARenderer() = default;

    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumSamplesPerBlock*/, int /*numChannels*/,
                                juce::AudioProcessor::ProcessingPrecision,
                                AlwaysNonRealtime = AlwaysNonRealtime::no) {}
    virtual void releaseResources() {}
    virtual void reset() {}

    /** Writes the block; true when everything due in it was rendered. */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer,
                               juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept = 0;

    /** The plug-in renders single precision only. */
    virtual bool processBlock (juce::AudioBuffer<double>&,
                               juce::AudioProcessor::Realtime,
                               const juce::AudioPlayHead::PositionInfo&) noexcept
    {
        return false;
    }
};

/** Plays the playback regions the host assigned to its instance.

    The host assigns and withdraws regions only while the instance is not prepared, so the audio
    thread can walk getPlaybackRegions() without a lock. A host that does otherwise is counted by
    the document controller (and still served, for the sake of the host's user).
*/
class ARAPlaybackRenderer : public ARARenderer
{
public:
    explicit ARAPlaybackRenderer (DocumentController* controller);
    ~ARAPlaybackRenderer() override;

    /** Null once the document controller is gone (a host that destroyed it first). */
    DocumentController* getDocumentController() const noexcept { return documentController; }

    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class DocumentController;
    friend class AudioProcessorARAExtension;

    // Through the document controller, which checks the host's contract first.
    void addPlaybackRegion (ARAPlaybackRegion* region);
    void removePlaybackRegion (ARAPlaybackRegion* region);

    DocumentController* documentController;
    const AudioProcessorARAExtension* araExtension = nullptr; // the instance it renders for, once bound
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (ARAPlaybackRenderer)
};

} // namespace yelt::ara
