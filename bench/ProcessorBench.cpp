// processBlock cost per mode, each beside a memcpy of the same block in the same run; single
// blocks at the transitions of a take (recording start, limit stop, host stop) beside a steady
// recording block, each with its mean and worst; what posting a message used to cost the audio
// thread; the message thread's idle cost of the event drain with many instances; and a change of
// the session's rate with 90-second takes held, beside a bare conversion of one of them.

#include <benchmark/benchmark.h>

#include "BenchHome.h"
#include "BlockCopyReference.h"
#include "common/OneShotResampler.h"
#include "processor/PluginProcessor.h"
#include "support/MessageLoop.h"

#include <chrono>
#include <ctime>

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
void BM_MemcpyOfTheSameBlock (benchmark::State& state) { yelt::bench::copyTheBlock (state); }

//==============================================================================
/** The message thread's turn between timed blocks: runs until a drain pass has delivered the
    events the blocks recorded (and saved the take a stop ended).
*/
void deliverEvents()
{
    juce::SharedResourcePointer<yelt::AudioEventDrain> drain;
    const auto passes = drain->getNumPassesCompleted();

    while (drain->getNumPassesCompleted() == passes)
        yelt::test::runMessagesFor (1);
}

enum class Transition { steadyRecording, recordingStart, limitStop, hostStop };

/** Times one block per iteration: the block of the transition, set up untimed. Reports the mean as
    the benchmark's time and the worst block as a counter, with the block's own duration.
*/
void timeOneBlock (benchmark::State& state, Transition transition)
{
    // Takes saved at the stops stay out of the user's folders.
    yelt::bench::ScopedBenchHome home;
    const int blockSize = (int) state.range (0);
    Rig rig (blockSize, Mode::passThrough);
    rig.processor.editorRef = nullptr;
    double worstSeconds = 0.0;
    juce::int64 iteration = 0;

    const auto timeInSeconds = [&] (juce::int64 sample)
    {
        rig.playHead.position.setTimeInSeconds ((double) sample / 48000.0);
    };

    for (auto _ : state)
    {
        // Untimed set-up: bring the processor to the block before the transition.
        switch (transition)
        {
            case Transition::steadyRecording:
                if (iteration++ % 1000 == 0)
                {
                    rig.processor.reset();
                    deliverEvents();
                    rig.drainLevels();
                    rig.processor.recordArmed = true;
                    rig.playHead.playAt (0);
                    rig.processor.processBlock (rig.block, rig.midi);
                    rig.time = blockSize;
                }
                rig.playHead.playAt (rig.time);
                rig.time += blockSize;
                break;

            case Transition::recordingStart:
                rig.processor.reset();
                deliverEvents();
                rig.processor.recordArmed = true;

                // The transport is stopped in the block before, as when a user arms and presses play.
                rig.playHead.playAt (0);
                rig.playHead.position.setIsPlaying (false);
                rig.processor.processBlock (rig.block, rig.midi);
                rig.playHead.playAt (0);
                break;

            case Transition::limitStop:
            case Transition::hostStop:
                rig.processor.reset();
                deliverEvents();
                rig.drainLevels();
                rig.processor.enableRecording (true);
                rig.playHead.playAt (0);
                timeInSeconds (0);
                rig.processor.processBlock (rig.block, rig.midi); // the take's first block

                if (transition == Transition::limitStop)
                {
                    const juce::int64 beyond = 90 * 48000 + blockSize;
                    rig.playHead.playAt (beyond);
                    timeInSeconds (beyond);
                }
                else
                {
                    rig.playHead.position.setIsPlaying (false);
                }
                break;
        }

        const auto started = std::chrono::steady_clock::now();
        rig.processor.processBlock (rig.block, rig.midi);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

        state.SetIterationTime (elapsed.count());
        worstSeconds = std::max (worstSeconds, elapsed.count());
        benchmark::DoNotOptimize (rig.block.getReadPointer (0));
    }

    rig.processor.reset();
    deliverEvents();

    state.counters["worst_block_us"] = worstSeconds * 1e6;
    state.counters["block_duration_us"] = blockSize / 48000.0 * 1e6;
}

void BM_Block_SteadyRecording (benchmark::State& state) { timeOneBlock (state, Transition::steadyRecording); }
void BM_Block_RecordingStart (benchmark::State& state)  { timeOneBlock (state, Transition::recordingStart); }
void BM_Block_LimitStop (benchmark::State& state)       { timeOneBlock (state, Transition::limitStop); }
void BM_Block_HostStop (benchmark::State& state)        { timeOneBlock (state, Transition::hostStop); }

/** A copy of the block's two channels, timed one at a time like the transition blocks. */
void BM_Block_Memcpy (benchmark::State& state)
{
    yelt::bench::BlockCopy copy ((int) state.range (0));
    double worstSeconds = 0.0;

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        copy.run();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

        state.SetIterationTime (elapsed.count());
        worstSeconds = std::max (worstSeconds, elapsed.count());
    }

    state.counters["worst_block_us"] = worstSeconds * 1e6;
}

/** What a transition cost the audio thread when it posted a message instead (the reference for the
    transition blocks): one MessageManager::callAsync, its allocation, lock and wake-up.
*/
void BM_PostingOneMessage (benchmark::State& state)
{
    double worstSeconds = 0.0;
    int posted = 0;

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        juce::MessageManager::callAsync ([] {});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

        state.SetIterationTime (elapsed.count());
        worstSeconds = std::max (worstSeconds, elapsed.count());

        if (++posted == 1000)
        {
            state.PauseTiming();
            yelt::test::runMessagesFor (1);
            posted = 0;
            state.ResumeTiming();
        }
    }

    yelt::test::runMessagesFor (5);
    state.counters["worst_us"] = worstSeconds * 1e6;
}

/** The message thread's CPU time per second of an idle host holding N prepared instances, with the
    drain's passes per second. No instance (the dispatch loop alone) and one instance are the
    references for many; the difference includes JUCE's own parameter timer of each instance.
*/
void BM_IdleMessageThread (benchmark::State& state)
{
    std::vector<std::unique_ptr<AudioPluginAudioProcessor>> instances;

    for (int i = 0; i < state.range (0); ++i)
    {
        instances.push_back (std::make_unique<AudioPluginAudioProcessor>());
        instances.back()->prepareToPlay (48000.0, 512);
    }

    const auto threadCpuSeconds = []
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    };

    const auto drain = juce::SharedResourcePointer<yelt::AudioEventDrain>::getSharedObjectWithoutCreating();
    const auto passesSoFar = [&] { return drain.has_value() ? (double) (*drain)->getNumPassesCompleted() : 0.0; };
    double cpuSeconds = 0.0, passes = 0.0, wallSeconds = 0.0;

    for (auto _ : state)
    {
        const auto passesBefore = passesSoFar();
        const auto cpuBefore = threadCpuSeconds();
        const auto wallBefore = juce::Time::getMillisecondCounterHiRes();

        yelt::test::runMessagesFor (1000);

        cpuSeconds += threadCpuSeconds() - cpuBefore;
        wallSeconds += (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
        passes += passesSoFar() - passesBefore;
    }

    state.counters["cpu_us_per_s"] = cpuSeconds / wallSeconds * 1e6;
    state.counters["drain_passes_per_s"] = passes / wallSeconds;
}
//==============================================================================
constexpr int ninetySecondsAt44k = 90 * 44100;

/** prepareToPlay at a new rate with a 90-second take and its converted take held (both brought to
    48 kHz, the capture's two channels included), then back, so every run converts.
*/
void BM_PrepareToPlayAtANewRate (benchmark::State& state)
{
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    juce::Random random (1);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < ninetySecondsAt44k; ++i)
            processor.recordBuffer.setSample (channel, i, 0.5f * random.nextFloat() - 0.25f);

    processor.recordBufferLen = ninetySecondsAt44k;
    juce::AudioBuffer<float> converted (1, ninetySecondsAt44k);
    converted.copyFrom (0, 0, processor.recordBuffer, 0, 0, ninetySecondsAt44k);
    processor.installConvertedTake (std::move (converted), 44100.0);

    bool at48k = false;

    for (auto _ : state)
    {
        at48k = ! at48k;
        processor.prepareToPlay (at48k ? 48000.0 : 44100.0, 512);
    }

    state.counters["channels_converted"] = 3;
}

/** The reference: one bare one-shot conversion of one such channel, 44.1 to 48 kHz. */
void BM_OneShotResamplerOneChannelOf90Seconds (benchmark::State& state)
{
    juce::AudioBuffer<float> input (1, ninetySecondsAt44k);
    juce::Random random (2);

    for (int i = 0; i < ninetySecondsAt44k; ++i)
        input.setSample (0, i, 0.5f * random.nextFloat() - 0.25f);

    for (auto _ : state)
        benchmark::DoNotOptimize (yelt::OneShotResampler::processBuffer (input, ninetySecondsAt44k, 44100.0, 48000.0, 90 * 48000));
}
} // namespace

BENCHMARK (BM_MemcpyOfTheSameBlock)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlock_PassThrough)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlock_Recording)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlock_PlayingResult)->Arg (64)->Arg (512);

BENCHMARK (BM_Block_Memcpy)->Arg (64)->Arg (512)->UseManualTime()->Iterations (2000);
BENCHMARK (BM_Block_SteadyRecording)->Arg (64)->Arg (512)->UseManualTime()->Iterations (2000);
BENCHMARK (BM_Block_RecordingStart)->Arg (64)->Arg (512)->UseManualTime()->Iterations (200);
BENCHMARK (BM_Block_LimitStop)->Arg (64)->Arg (512)->UseManualTime()->Iterations (200);
BENCHMARK (BM_Block_HostStop)->Arg (64)->Arg (512)->UseManualTime()->Iterations (200);
BENCHMARK (BM_PostingOneMessage)->UseManualTime()->Iterations (2000);

BENCHMARK (BM_PrepareToPlayAtANewRate)->Unit (benchmark::kMillisecond)->Iterations (6);
BENCHMARK (BM_OneShotResamplerOneChannelOf90Seconds)->Unit (benchmark::kMillisecond)->Iterations (6);

BENCHMARK (BM_IdleMessageThread)->Arg (0)->Arg (1)->Arg (100)->Iterations (2)->Unit (benchmark::kMillisecond);
