// processBlock cost per mode, each beside a memcpy of the same block in the same run, and the worst
// block at the start of a take.

#include <benchmark/benchmark.h>

#include "processor/PluginProcessor.h"

#include <chrono>
#include <cstring>

namespace
{
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void playAt (juce::int64 sample)
    {
        position.setIsPlaying (true);
        position.setTimeInSamples (sample);
        position.setBpm (120.0);
    }

    PositionInfo position;
};

enum class Mode { passThrough, recording, playingResult };

struct Rig
{
    Rig (int blockSize, Mode mode) : block (2, blockSize)
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, blockSize);
        block.clear();

        if (mode == Mode::recording)
        {
            processor.enableRecording (true);
        }
        else if (mode == Mode::playingResult)
        {
            processor.postCloudInputBuffer.setSize (1, 48000 * 90);
            processor.postCloudInputBuffer.clear();
            juce::AudioPlayHead::PositionInfo start;
            start.setTimeInSamples (0);
            processor.setTakePositions (start, start);
        }
    }

    void runBlock()
    {
        playHead.playAt (time);
        time += block.getNumSamples();

        // Positions carry no seconds, so the take never reaches its time limit; wrap the count
        // before the buffer fills.
        if (processor.recordBufferLen.load() + block.getNumSamples() > AudioPluginAudioProcessor::recordBufferCapacity)
            processor.recordBufferLen = 0;
        if (time > 48000 * 80)
            time = 0;

        processor.processBlock (block, midi);
    }

    /** What the display does once per frame. */
    void drainLevels() { processor.levelFifo.read (processor.levelFifo.getNumReady()); }

    AudioPluginAudioProcessor processor;
    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    juce::int64 time = 0;
};

void processBlockInMode (benchmark::State& state, Mode mode)
{
    Rig rig ((int) state.range (0), mode);

    int blocksSinceDrain = 0;

    for (auto _ : state)
    {
        rig.runBlock();
        benchmark::DoNotOptimize (rig.block.getReadPointer (0));

        if (++blocksSinceDrain == 1000)
        {
            state.PauseTiming();
            rig.drainLevels();
            blocksSinceDrain = 0;
            state.ResumeTiming();
        }
    }

    state.SetItemsProcessed (state.iterations() * state.range (0));
}

void BM_ProcessBlock_PassThrough (benchmark::State& state)   { processBlockInMode (state, Mode::passThrough); }
void BM_ProcessBlock_Recording (benchmark::State& state)     { processBlockInMode (state, Mode::recording); }
void BM_ProcessBlock_PlayingResult (benchmark::State& state) { processBlockInMode (state, Mode::playingResult); }

/** The reference: copying the block's two channels once. */
void BM_MemcpyOfTheSameBlock (benchmark::State& state)
{
    const auto n = (size_t) state.range (0);
    juce::AudioBuffer<float> source (2, (int) n), destination (2, (int) n);
    source.clear();

    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            std::memcpy (destination.getWritePointer (channel), source.getReadPointer (channel), n * sizeof (float));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * state.range (0));
}

/** After a full 90-second take, arm and time the first blocks of the next take; reports the worst. */
void BM_WorstBlockAtTakeStart (benchmark::State& state)
{
    Rig rig (64, Mode::passThrough);
    double worstMicroseconds = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        rig.processor.recordBufferLen = 48000 * 90;
        rig.processor.recordData = false;
        rig.processor.recordArmed = true;
        state.ResumeTiming();

        for (int i = 0; i < 4; ++i)
        {
            const auto started = std::chrono::steady_clock::now();
            rig.runBlock();
            const auto elapsed = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - started).count();
            worstMicroseconds = std::max (worstMicroseconds, elapsed);
        }

        state.PauseTiming();
        // Drop the recording-start messages the arming posted.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        state.ResumeTiming();
    }

    state.counters["worst_block_us"] = worstMicroseconds;
    state.counters["block_duration_us"] = 64.0 / 48000.0 * 1e6;
}
} // namespace

BENCHMARK (BM_MemcpyOfTheSameBlock)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlock_PassThrough)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlock_Recording)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlock_PlayingResult)->Arg (64)->Arg (512);
BENCHMARK (BM_WorstBlockAtTakeStart)->Iterations (200);
