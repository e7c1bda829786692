// The ARA renderer per block, on its own and through processBlock, and per block longer than the
// renderer was prepared for, beside a memcpy of the block and a bare BufferingAudioReader read of
// the same samples; and a 90-second selection capture beside one host read of the same samples
// into a fresh buffer. All in the same run.

#include <benchmark/benchmark.h>

#include "BlockCopyReference.h"
#include "ara/AraTestHost.h"

#include <thread>

using namespace yelt::test;

namespace
{
constexpr double rate = 48000.0;

/** Block positions that stay inside the first read-ahead block, so every read finds its samples
    (the renderer runs far faster than real time, which no read-ahead could keep up with).
*/
juce::int64 nextPosition (juce::int64 position, int blockSize)
{
    position += blockSize;
    return position + blockSize > 32768 ? 0 : position;
}

/** One stereo region of a 20-second stereo source, bound and read ahead at 48 kHz, prepared for
    blocks of preparedSize (0: the block's own size).
*/
struct RenderRig
{
    explicit RenderRig (int blockSize, int preparedSize = 0) : block (2, blockSize)
    {
        auto* modification = document.addSource (numberedSamples (2, 20 * 48000), rate);
        bound.addRegion (document.addRegion (modification, { 0.0, 20.0 }));
        bound.prepare (rate, preparedSize > 0 ? preparedSize : blockSize);

        // Until the read-ahead holds the first block.
        for (int attempt = 0; attempt < 5000; ++attempt)
        {
            if (bound.getRenderer().processBlock (block, juce::AudioProcessor::Realtime::yes, playingAt (0, rate)))
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    AraTestDocument document;
    BoundProcessor bound { document };
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

void renderBlocks (benchmark::State& state, int blockSize, int preparedSize)
{
    RenderRig rig (blockSize, preparedSize);
    auto& renderer = rig.bound.getRenderer();
    auto position = playingAt (0, rate);
    juce::int64 failedBlocks = 0;

    for (auto _ : state)
    {
        if (! renderer.processBlock (rig.block, juce::AudioProcessor::Realtime::yes, position))
            ++failedBlocks;

        benchmark::DoNotOptimize (rig.block.getReadPointer (0));
        position.setTimeInSamples (nextPosition (*position.getTimeInSamples(), blockSize));
    }

    state.counters["failed_blocks"] = (double) failedBlocks;
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_Ara_RendererBlock (benchmark::State& state) { renderBlocks (state, (int) state.range (0), 0); }

/** Blocks of state.range (0) samples from a renderer prepared for state.range (1). */
void BM_Ara_RendererBlockLongerThanPrepared (benchmark::State& state)
{
    renderBlocks (state, (int) state.range (0), (int) state.range (1));
}

void BM_Ara_ProcessBlockBound (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    RenderRig rig (blockSize);
    auto& processor = rig.bound.get();
    juce::int64 position = 0;

    for (auto _ : state)
    {
        rig.bound.getPlayHead().setPosition (playingAt (position, rate));
        processor.processBlock (rig.block, rig.midi);
        benchmark::DoNotOptimize (rig.block.getReadPointer (0));
        position = nextPosition (position, blockSize);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** Reference: copying the block's two channels once. */
void BM_Ara_MemcpyOfTheBlock (benchmark::State& state) { yelt::bench::copyTheBlock (state); }

/** Reference: the same samples through a BufferingAudioReader alone, read ahead on the same thread. */
void BM_Ara_BareBufferingRead (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    RenderRig rig (blockSize);
    auto* source = rig.document.getController().getDocument<ARADocument>()->getAudioSources().front();
    juce::BufferingAudioReader reader (new yelt::ara::ARAAudioSourceReader (source), *getSharedSampleReadingThread(), 2 * 48000);
    reader.setReadTimeout (5000);
    juce::AudioBuffer<float> destination (2, blockSize);
    reader.read (destination.getArrayOfWritePointers(), 2, 0, blockSize);
    juce::int64 position = 0;
    reader.setReadTimeout (0);

    for (auto _ : state)
    {
        reader.read (destination.getArrayOfWritePointers(), 2, position, blockSize);
        benchmark::DoNotOptimize (destination.getReadPointer (0));
        position = nextPosition (position, blockSize);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

//==============================================================================
/** A 90-second loop over one 90-second stereo region, captured at 48 kHz. */
struct CaptureRig
{
    CaptureRig()
    {
        auto* modification = document.addSource (numberedSamples (2, 90 * 48000), rate);
        hostRef = modification->getAudioSource()->getHostRef();
        document.addRegion (modification, { 0.0, 90.0 });
        bound.prepare (rate, 512);
        bound.getPlayHead().setPosition (withLoop (playingAt (0, rate), 0.0, 180.0, true));
    }

    AraTestDocument document;
    BoundProcessor bound { document };
    yelt::ara::AudioSourceHostRef hostRef {};
};

void BM_Ara_Capture90Seconds (benchmark::State& state)
{
    CaptureRig rig;

    for (auto _ : state)
    {
        // Its posted steps (drawing, saving the take as a file) are left queued: they are not the
        // capture, and run only as no-ops once the processor is gone.
        rig.bound->doExperimentalAraShit();
        benchmark::DoNotOptimize (rig.bound->recordBuffer.getReadPointer (0));
    }

    state.counters["take_samples"] = (double) rig.bound->recordBufferLen.load();
}

/** Reference: one host read of the same samples into a fresh buffer. */
void BM_Ara_OneHostReadOf90Seconds (benchmark::State& state)
{
    CaptureRig rig;
    auto& access = rig.document.getAccess();

    for (auto _ : state)
    {
        juce::AudioBuffer<float> samples (2, 90 * 48000);
        void* channels[] { samples.getWritePointer (0), samples.getWritePointer (1) };
        const auto reader = access.createAudioReaderForSource (rig.hostRef, false);
        access.readAudioSamples (reader, 0, 90 * 48000, channels);
        access.destroyAudioReader (reader);
        benchmark::DoNotOptimize (samples.getReadPointer (0));
    }
}
} // namespace

BENCHMARK (BM_Ara_MemcpyOfTheBlock)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_Ara_BareBufferingRead)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_Ara_RendererBlock)->Arg (64)->Arg (512);
BENCHMARK (BM_Ara_RendererBlockLongerThanPrepared)->Args ({ 2048, 512 });
BENCHMARK (BM_Ara_ProcessBlockBound)->Arg (64)->Arg (512);
BENCHMARK (BM_Ara_OneHostReadOf90Seconds)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Ara_Capture90Seconds)->Unit (benchmark::kMillisecond);
