// Counts heap allocations and mutex locks made on the audio thread, in steady blocks and at every
// transition: there must be none. The counter (support/AllocationCounter.h) replaces the global
// allocation functions and wraps the pthread lock functions, and its counts are complete only
// outside the sanitizer builds, so this executable holds only these tests and is built for none.

#include "support/TestSupport.h"
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

using namespace yelt::test;
using PositionInfo = juce::AudioPlayHead::PositionInfo;

namespace
{
/** Runs blocks as a wrapper does and adds up what they allocate and lock. */
struct BlockRunner
{
    explicit BlockRunner (AudioPluginAudioProcessor& p) : processor (p) { processor.setPlayHead (&playHead); }

    void run (const PositionInfo& position)
    {
        playHead.position = position;
        // Taken the way a wrapper takes it, before counting: this lock is outside the count and
        // every other one inside.
        const juce::ScopedLock lock (processor.getCallbackLock());
        const auto counts = countOnThisThread ([this] { processor.processBlock (block, midi); });
        total.allocations += counts.allocations;
        total.locks += counts.locks;
    }

    /** What the blocks run since the last call allocated and locked. */
    ThreadCounts takeTotal() { return std::exchange (total, {}); }

    AudioPluginAudioProcessor& processor;
    FakePlayHead playHead;
    juce::AudioBuffer<float> block { 2, 512 };
    juce::MidiBuffer midi;
    ThreadCounts total;
};

PositionInfo stoppedAt (juce::int64 sample) { return playingAt (sample, 48000.0, false); }
}

TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    // Positive controls: what the counters must catch, through the same wrapping as the blocks.
    // Both allocations are kept, so that the compiler cannot drop them.
    static int* volatile object = nullptr;
    EXPECT_EQ (countOnThisThread ([] { object = new int (1); }).allocations, 1);
    delete object;
    static void* volatile sink = nullptr;
    EXPECT_EQ (countOnThisThread ([] { sink = std::malloc (64); }).allocations, 1);
    std::free (sink);

    juce::CriticalSection criticalSection;
    EXPECT_EQ (countOnThisThread ([&] { const juce::ScopedLock lock (criticalSection); }).locks, 1);

    std::mutex standardMutex;
    EXPECT_EQ (countOnThisThread ([&] { const std::lock_guard lock (standardMutex); }).locks, 1);

    // Posting a message, as the audio thread once did at every transition, does both.
    const auto posting = countOnThisThread ([] { juce::MessageManager::callAsync ([] {}); });
    EXPECT_GT (posting.allocations, 0);
    EXPECT_GT (posting.locks, 0);
    drainMessages();
}

TEST (RealtimeSafety, ATakeFromArmingToItsLimitStopNeitherAllocatesNorLocks)
{
    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.editorRef = &hooks; // an open window: the playback start is reported too
    BlockRunner runner (processor);

    runner.run (stoppedAt (0));
    runner.takeTotal();

    processor.recordArmed = true;
    runner.run (playingAt (0));                    // playback start and recording start
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "arming block";

    runner.run (playingAt (512));                  // the take's first block
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "first recorded block";

    // Up to the first block more than 90 s after the take's first one.
    juce::int64 time = 1024;
    for (; time <= 90 * 48000 + 512 + 512; time += 512)
        runner.run (playingAt (time));

    EXPECT_FALSE (processor.recordData.load()) << "the limit ended the take";
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "90 s of recording and the limit stop";

    for (int i = 0; i < 20; ++i, time += 512)
        runner.run (playingAt (time));
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "playing on after the limit";

    drainMessages();
    processor.editorRef = nullptr;
    EXPECT_EQ (hooks.calls, (std::vector<RecordingEditorHooks::Call> { RecordingEditorHooks::Call::hostPlaybackStarted,
                                                                       RecordingEditorHooks::Call::recordingStarted,
                                                                       RecordingEditorHooks::Call::takeStoppedAtLimit }));
}

TEST (RealtimeSafety, AHostStopAndTheConvertedTakeNeitherAllocateNorLock)
{
    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.editorRef = &hooks;
    BlockRunner runner (processor);

    processor.recordArmed = true;
    for (juce::int64 i = 0; i < 400; ++i)
        runner.run (playingAt (i * 512));
    runner.run (stoppedAt (400 * 512));            // host stop during the take
    EXPECT_FALSE (processor.recordData.load());
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "a take ended by the host";

    drainMessages();
    processor.postCloudInputBuffer.setSize (1, 200 * 512);
    processor.postCloudInputBuffer.clear();
    processor.setTakePositions (playingAt (512), playingAt (400 * 512));

    for (juce::int64 i = 0; i < 400; ++i)
        runner.run (playingAt (i * 512));
    runner.run (stoppedAt (0));
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "playing the converted take";

    processor.editorRef = nullptr;
    drainMessages();
}

TEST (RealtimeSafety, MuteAutomatedByTheHostNeitherAllocatesNorLocks)
{
    AudioPluginAudioProcessor processor; // no window: playback follows the parameter alone
    processor.prepareToPlay (48000.0, 512);
    BlockRunner runner (processor);

    constexpr int takeBlocks = 400;
    processor.postCloudInputBuffer.setSize (1, takeBlocks * 512);
    juce::FloatVectorOperations::fill (processor.postCloudInputBuffer.getWritePointer (0), 1.0f, takeBlocks * 512);
    processor.setTakePositions (playingAt (0), playingAt (takeBlocks * 512));
    auto* mute = processor.parameterState.getParameter ("mute");

    // One block over an input of -1: true when it played the converted take (1), false when it
    // passed the input; never a mixture.
    const auto playsTake = [&] (juce::int64 block)
    {
        for (int channel = 0; channel < runner.block.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (runner.block.getWritePointer (channel), -1.0f, runner.block.getNumSamples());

        runner.run (playingAt (block * 512));
        const auto first = runner.block.getSample (0, 0);

        for (int channel = 0; channel < runner.block.getNumChannels(); ++channel)
            for (int i = 0; i < runner.block.getNumSamples(); ++i)
                EXPECT_EQ (runner.block.getSample (channel, i), first) << "block " << block << ", channel " << channel << ", sample " << i;

        return juce::exactlyEqual (first, 1.0f);
    };

    // The host's changes, from a thread of its own between two blocks: each block follows the last one.
    for (juce::int64 block = 0; block < takeBlocks / 2; ++block)
    {
        const bool muted = (block / 8) % 2 == 1;

        if (block % 8 == 0)
        {
            std::thread host ([mute, muted] { mute->setValueNotifyingHost (muted ? 1.0f : 0.0f); });
            host.join();
        }

        EXPECT_EQ (playsTake (block), ! muted) << "block " << block;
    }

    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "blocks between the host's changes";

    // The host's changes while blocks run.
    std::atomic<bool> automating { true };
    std::thread host ([mute, &automating]
    {
        for (int i = 0; i < 2000; ++i)
        {
            mute->setValueNotifyingHost (i % 2 == 0 ? 1.0f : 0.0f);
            std::this_thread::yield();
        }

        automating = false;
    });

    for (juce::int64 block = takeBlocks / 2; automating; block = block + 1 < takeBlocks ? block + 1 : takeBlocks / 2)
        playsTake (block);

    host.join();
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {}) << "blocks while the host automates";
}

TEST (RealtimeSafety, AnAraTriggerNeitherAllocatesNorLocks)
{
    AudioPluginAudioProcessor processor;
    processor.bindToARA (nullptr); // no renderer: a bound renderer's reader lock is its own affair
    processor.prepareToPlay (48000.0, 512);
    BlockRunner runner (processor);

    for (juce::int64 i = 0; i < 200; ++i)
    {
        if (i == 100)
            processor.araCaptureRequested = true;
        runner.run (playingAt (i * 512));
    }

    EXPECT_FALSE (processor.araCaptureRequested.load()) << "the trigger was taken";
    EXPECT_EQ (runner.takeTotal(), ThreadCounts {});
    drainMessages();
}
