#pragma once

#include "processor/ara/PossiblyBufferedReader.h"
#include "processor/ara/SharedTimeSliceThread.h"
#include "processor/ara/compat/ARARenderer.h"

#include <map>
#include <memory>

/** Plays the host's own audio of the playback regions assigned to its instance.

    Each region's source is read through a PossiblyBufferedReader: in real time the reader reads
    ahead on the shared sample-reading thread and the audio thread never waits for the host (a block
    not read ahead yet is left silent and reported as not rendered); offline a read may wait a little.
    A region whose read fails adds nothing to the block: it plays as the block without that region.
    No sample-rate conversion: a source at another rate than the session plays at the wrong speed.

    prepareToPlay and releaseResources run on the thread that prepares the processor, never while
    processBlock runs; processBlock runs on the audio thread, takes no lock and allocates nothing.
*/
class YourPlaybackRenderer final : public yelt::ara::ARAPlaybackRenderer
{
public:
    /** Longest read the audio thread makes in one go: a block longer than prepared, or than this,
        plays as consecutive blocks no longer than either.
    */
    static constexpr int maxReadSlice = 1 << 16;
    /** Most samples a reader reads ahead, whatever rate and block size the host announces. */
    static constexpr int maxReadAhead = 1 << 22;

    explicit YourPlaybackRenderer (yelt::ara::DocumentController* controller);
    ~YourPlaybackRenderer() override;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision,
                        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no) override;
    void releaseResources() override;

    using ARARenderer::processBlock;
    bool processBlock (juce::AudioBuffer<float>& buffer,
                       juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;

private:
    /** Samples of read-ahead for a prepared rate and block size. */
    static int readAheadSamples (double sampleRate, int maximumSamplesPerBlock) noexcept;

    /** The part of the host's block that plays as one block: no longer than prepared. */
    struct Slice
    {
        int offset;        // in the host's buffer
        int length;
        juce::int64 start; // in playback samples
    };

    struct BlockResult
    {
        bool success = true;
        bool rendered = false; // a region's samples are in the slice
        bool cleared = false;  // everything in the slice but the regions' samples is silence
    };

    void dropReadersOfRemovedSources();
    bool renderSlice (juce::AudioBuffer<float>& output, const Slice& slice, juce::AudioProcessor::Realtime realtime) noexcept;
    void renderRegion (const yelt::ara::ARAPlaybackRegion& region, juce::AudioBuffer<float>& output, const Slice& slice,
                       juce::AudioProcessor::Realtime realtime, BlockResult& result) noexcept;

    // Written by prepareToPlay, read by processBlock.
    double renderSampleRate = 48000.0;
    int maxBlockSize = 128;
    std::map<yelt::ara::ARAAudioSource*, PossiblyBufferedReader> audioSourceReaders;
    bool useReadAhead = true;
    std::shared_ptr<SharedTimeSliceThread> sampleReadingThread;

    // Reserved by prepareToPlay, so the audio thread reads into storage it already has.
    juce::AudioBuffer<float> readBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YourPlaybackRenderer)
};
