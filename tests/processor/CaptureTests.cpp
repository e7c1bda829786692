// The capture state machine and result playback, driven block by block by a scripted play head.

#include "support/TestSupport.h"

#include "processor/AudioMath.h"

#include <array>
#include <cmath>
#include <limits>
#include <thread>

using namespace yelt::test;
using Call = RecordingEditorHooks::Call;
using PositionInfo = juce::AudioPlayHead::PositionInfo;

namespace
{
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<AudioPluginAudioProcessor>();
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (sampleRate, 4800);
        processor->editorRef = &hooks;
    }

    void TearDown() override
    {
        if (processor != nullptr)
            processor->editorRef = nullptr;
    }

    /** One host callback: the position, then processBlock under the callback lock as a wrapper calls it. */
    void runBlock (juce::Optional<PositionInfo> position, juce::AudioBuffer<float>& block)
    {
        playHead.position = position;
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (processor->getCallbackLock());
        processor->processBlock (block, midi);
    }

    void runBlock (juce::Optional<PositionInfo> position, int numSamples = 480, float value = 0.25f)
    {
        auto block = makeRamp (2, numSamples, value);
        runBlock (position, block);
    }

    PositionInfo at (double seconds) const { return playingAt ((juce::int64) std::llround (seconds * sampleRate), sampleRate); }

    /** Arms and plays one block, which starts the take (that block itself is not recorded). */
    void startTake (double seconds = 0.0)
    {
        processor->recordArmed = true;
        runBlock (at (seconds));
        ASSERT_TRUE (processor->recordData.load());
    }

    juce::File takeFolder() const { return home.getDocuments().getChildFile ("Yelt").getChildFile ("User Recordings"); }
    int savedTakes() const { return takeFolder().getNumberOfChildFiles (juce::File::findFiles, "*.wav"); }

    /** Channel 0 of a saved take, or nothing when the file cannot be read. */
    std::vector<float> savedSamples (const juce::String& path) const
    {
        std::unique_ptr<juce::AudioFormatReader> reader (processor->formatManager.createReaderFor (juce::File (path)));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> samples (1, (int) reader->lengthInSamples);
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, false);
        return { samples.getReadPointer (0), samples.getReadPointer (0) + samples.getNumSamples() };
    }

    long count (Call call) const { return std::count (hooks.calls.begin(), hooks.calls.end(), call); }

    const double sampleRate = 48000.0;
    ScopedTemporaryHome home;
    FakePlayHead playHead;
    RecordingEditorHooks hooks;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};
} // namespace

TEST_F (CaptureTest, ArmingBlockStartsTheTakeAndTheNextBlockIsItsFirst)
{
    startTake (1.0);
    EXPECT_FALSE (processor->recordArmed.load());
    EXPECT_EQ (processor->recordBufferLen.load(), 0);
    EXPECT_FALSE (processor->getStartPos().hasValue());

    runBlock (at (1.01), 480, 0.5f);
    EXPECT_EQ (processor->recordBufferLen.load(), 480);
    EXPECT_EQ (processor->getStartPos(), juce::Optional<PositionInfo> (at (1.01)));
    EXPECT_EQ (processor->getEndPos(), juce::Optional<PositionInfo> (at (1.01)));
    EXPECT_FLOAT_EQ (processor->recordBuffer.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (processor->recordBuffer.getSample (1, 479), -0.5f);

    drainMessages();
    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::hostPlaybackStarted, Call::recordingStarted }));
}

TEST_F (CaptureTest, HostStopEndsAndSavesTheTake)
{
    startTake();
    runBlock (at (0.01));
    runBlock (at (0.02));
    runBlock (juce::Optional<PositionInfo> (playingAt (960, sampleRate, false)));

    EXPECT_FALSE (processor->recordData.load());
    drainMessages();

    EXPECT_EQ (savedTakes(), 1);
    EXPECT_TRUE (juce::File (processor->userRecordingFilePath).existsAsFile());
    EXPECT_EQ (hooks.calls.back(), Call::takeStoppedByHost);
    EXPECT_EQ (processor->recordBufferLen.load(), 960);
}

TEST_F (CaptureTest, TakeLimitIsInclusiveOfNinetySecondsAndEndsTheTakeOnce)
{
    startTake (10.0);
    runBlock (at (10.0));             // first recorded block: the take's start
    runBlock (at (100.0));            // exactly 90.0 s after the start: still recorded
    EXPECT_EQ (processor->recordBufferLen.load(), 960);

    processor->recordArmed = true;    // armed again during the take: the limit disarms
    runBlock (at (100.01));           // beyond the limit: not recorded, and the take ends here
    EXPECT_FALSE (processor->recordData.load());
    EXPECT_FALSE (processor->recordArmed.load());

    runBlock (at (100.02));           // the host plays on: nothing more is recorded
    EXPECT_EQ (processor->recordBufferLen.load(), 960);
    EXPECT_EQ (processor->getEndPos(), juce::Optional<PositionInfo> (at (100.0)));

    drainMessages();

    // Saved like a host stop, and reported once.
    EXPECT_EQ (savedTakes(), 1);
    EXPECT_TRUE (juce::File (processor->userRecordingFilePath).existsAsFile());
    EXPECT_EQ (std::count (hooks.calls.begin(), hooks.calls.end(), Call::takeStoppedAtLimit), 1);
}

TEST_F (CaptureTest, PositionsWithoutSecondsHaveNoLimit)
{
    startTake();
    PositionInfo position;
    position.setIsPlaying (true);

    for (int i = 0; i < 3; ++i)
    {
        position.setTimeInSamples (i * 480);
        runBlock (juce::Optional<PositionInfo> (position));
    }

    EXPECT_EQ (processor->recordBufferLen.load(), 3 * 480);
    EXPECT_EQ (processor->lenSecs.load(), 0.0);
}

TEST_F (CaptureTest, TheSamePositionTwiceIsRecordedOnce)
{
    startTake();
    runBlock (at (0.01));
    runBlock (at (0.01));
    EXPECT_EQ (processor->recordBufferLen.load(), 480);
}

TEST_F (CaptureTest, EmptyBlockAddsNothingButBecomesTheEndAndGivesTheFloorLevel)
{
    startTake();
    runBlock (at (0.01), 0);
    EXPECT_EQ (processor->recordBufferLen.load(), 0);
    EXPECT_EQ (processor->getEndPos(), juce::Optional<PositionInfo> (at (0.01)));

    ASSERT_EQ (processor->levelFifo.getNumReady(), 1);
    EXPECT_FLOAT_EQ (processor->levelFifoBuffer[0], -2.0f / 3.0f);
}

TEST_F (CaptureTest, NoPlayHeadOrNoPositionCountsAsStopped)
{
    startTake();
    runBlock (at (0.01));
    runBlock (juce::nullopt);
    EXPECT_FALSE (processor->recordData.load());
    EXPECT_EQ (processor->hostBpm.load(), 0.0);
}

TEST_F (CaptureTest, ResetAndReleaseResourcesEndTheTakeLikeAHostStop)
{
    startTake();
    runBlock (at (0.01));

    processor->reset();
    processor->releaseResources();
    processor->reset();
    EXPECT_FALSE (processor->recordData.load());
    drainMessages();

    EXPECT_EQ (savedTakes(), 1);
    EXPECT_EQ (std::count (hooks.calls.begin(), hooks.calls.end(), Call::takeStoppedByHost), 1);
}

TEST_F (CaptureTest, CapacityEndsTheTakeAt96kHzBeforeNinetySeconds)
{
    processor->prepareToPlay (96000.0, 96000);
    processor->recordArmed = true;
    runBlock (juce::Optional<PositionInfo> (playingAt (0, 96000.0)), 96000);

    juce::int64 time = 0;
    for (int i = 0; i < 60; ++i, time += 96000)
        runBlock (juce::Optional<PositionInfo> (playingAt (time, 96000.0)), 96000);

    // 5,000,000 samples hold 52 blocks of one second; the 53rd does not fit.
    EXPECT_EQ (processor->recordBufferLen.load(), 52 * 96000);
    drainMessages();
    EXPECT_FALSE (processor->recordData.load());
    EXPECT_EQ (savedTakes(), 1);
    EXPECT_EQ (std::count (hooks.calls.begin(), hooks.calls.end(), Call::takeStoppedAtLimit), 1);
}

TEST_F (CaptureTest, ABlockWithMoreChannelsThanTheBufferFillsOnlyTheBuffersChannels)
{
    processor->recordBuffer.setSize (1, 10000);
    startTake();

    auto block = makeRamp (2, 480, 0.75f);
    runBlock (at (0.01), block);
    EXPECT_EQ (processor->recordBufferLen.load(), 480);
    EXPECT_FLOAT_EQ (processor->recordBuffer.getSample (0, 0), 0.75f);

    // The one-channel buffer of exactly a take's length ends the take once it is full: 20 blocks
    // of 480 fit in 10000 samples, the 21st does not.
    for (int i = 2; i < 30; ++i)
        runBlock (at (0.01 * i));
    EXPECT_EQ (processor->recordBufferLen.load(), 20 * 480);
    drainMessages();
    EXPECT_FALSE (processor->recordData.load());
    EXPECT_EQ (savedTakes(), 1);
}

TEST_F (CaptureTest, ANewRecordingDropsTheOldResultEvenWithTheWindowClosed)
{
    processor->editorRef = nullptr;
    processor->postCloudInputBuffer.setSize (1, 1000);
    processor->statusMessage = "Old status";

    startTake();
    drainMessages();
    EXPECT_EQ (processor->postCloudInputBuffer.getNumSamples(), 0);
    EXPECT_TRUE (processor->statusMessage.isEmpty());
}

TEST_F (CaptureTest, LoopPointsAndTempoFollowTheHost)
{
    auto position = at (1.0);
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 8.0 });
    position.setBpm (96.0);
    runBlock (juce::Optional<PositionInfo> (position));
    EXPECT_EQ (processor->loopStartPpq.load(), 4.0);
    EXPECT_EQ (processor->loopEndPpq.load(), 8.0);
    EXPECT_EQ (processor->hostBpm.load(), 96.0);

    // A block without loop points keeps them; one without tempo reports 0.
    PositionInfo bare;
    bare.setIsPlaying (true);
    runBlock (juce::Optional<PositionInfo> (bare));
    EXPECT_EQ (processor->loopStartPpq.load(), 4.0);
    EXPECT_EQ (processor->hostBpm.load(), 0.0);
}

//==============================================================================
namespace
{
class ResultPlaybackTest : public CaptureTest
{
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        processor->postCloudInputBuffer.setSize (1, takeLength);
        for (int i = 0; i < takeLength; ++i)
            processor->postCloudInputBuffer.setSample (0, i, 1.0f + (float) i);

        processor->setTakePositions (playingAt (takeStart), playingAt (takeStart + takeLength));
    }

    /** Plays one block starting at `blockStart` over an input of -1 everywhere. */
    juce::AudioBuffer<float> play (juce::int64 blockStart, int numSamples = 100)
    {
        auto block = makeRamp (2, numSamples, -1.0f);
        block.applyGain (1, 0, numSamples, -1.0f); // both channels -1
        runBlock (juce::Optional<PositionInfo> (playingAt (blockStart, sampleRate)), block);
        return block;
    }

    static constexpr juce::int64 takeStart = 10000;
    static constexpr int takeLength = 1000;
};
} // namespace

TEST_F (ResultPlaybackTest, AlignmentTable)
{
    struct Case { juce::int64 blockStart; int firstConvertedIndex; int convertedCount; int firstConvertedSample; };
    const Case cases[] {
        { 9800,  -1, 0,   0 },    // ends before the take starts
        { 9950,  50, 50,  0 },    // straddles the start: input first, then the take from its start
        { 10300, 0,  100, 300 },  // inside
        { 10950, 0,  50,  950 },  // straddles the end
        { 11000, -1, 0,   0 },    // starts exactly at S + L: all input
        { 12000, -1, 0,   0 },    // after the take
    };

    for (const auto& c : cases)
    {
        const auto block = play (c.blockStart);

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < 100; ++i)
            {
                const bool converted = c.firstConvertedIndex >= 0 && i >= c.firstConvertedIndex && i < c.firstConvertedIndex + c.convertedCount;
                const float expected = converted ? 1.0f + (float) (c.firstConvertedSample + i - c.firstConvertedIndex) : -1.0f;
                ASSERT_FLOAT_EQ (block.getSample (channel, i), expected) << "block at " << c.blockStart << " sample " << i;
            }
        }
    }
}

TEST_F (ResultPlaybackTest, MutedOrNoResultPassesTheInputAndLeavesTheStartAlone)
{
    auto* mute = processor->parameterState.getParameter ("mute");
    processor->setTakePositions (juce::nullopt, juce::nullopt);
    mute->setValueNotifyingHost (1.0f);
    auto block = play (10300);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), -1.0f);
    EXPECT_FALSE (processor->getStartPos().hasValue());

    mute->setValueNotifyingHost (0.0f);
    processor->clearProcessedBuffer();
    block = play (10300);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), -1.0f);
    EXPECT_FALSE (processor->getStartPos().hasValue());
}

// The host automates Mute from a thread of its own, with no window open: the block after each
// change follows it, and processedPlaybackMuted reads the same value.
TEST_F (ResultPlaybackTest, TheMuteParameterSetFromAnotherThreadMutesAndUnmutesTheNextBlockWithoutAWindow)
{
    processor->editorRef = nullptr;
    auto* mute = processor->parameterState.getParameter ("mute");

    for (const bool muted : { true, false, true, false })
    {
        SCOPED_TRACE (muted ? "muted" : "unmuted");
        std::thread host ([mute, muted] { mute->setValueNotifyingHost (muted ? 1.0f : 0.0f); });
        host.join();

        EXPECT_EQ (processor->processedPlaybackMuted.load(), muted);

        // Inside the take: converted sample 300 (value 301) on, or the input (-1) when muted.
        const auto block = play (10300);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_FLOAT_EQ (block.getSample (channel, 0), muted ? -1.0f : 301.0f);
            EXPECT_FLOAT_EQ (block.getSample (channel, 99), muted ? -1.0f : 400.0f);
        }
    }
}

TEST_F (ResultPlaybackTest, PositionsWithoutSampleTimesPassTheInput)
{
    PositionInfo position;
    position.setIsPlaying (true);
    position.setTimeInSeconds (0.2);
    auto block = makeRamp (2, 100, -1.0f);
    runBlock (juce::Optional<PositionInfo> (position), block);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), -1.0f);
}

TEST_F (ResultPlaybackTest, ArmingBlockKeepsItsInputAndLeavesTheStartToTheFirstRecordedBlock)
{
    processor->recordArmed = true;
    const auto arming = play (10300);

    // The old result would play here (its take covers this block), but the block starts a new take.
    EXPECT_TRUE (processor->recordData.load());
    EXPECT_FLOAT_EQ (arming.getSample (0, 0), -1.0f);
    EXPECT_FALSE (processor->getStartPos().hasValue());

    play (10400);
    EXPECT_EQ (processor->getStartPos(), juce::Optional<PositionInfo> (playingAt (10400, sampleRate)));
}

TEST (PlaybackAlignment, SpansAndRefusals)
{
    struct Case { juce::int64 t, s; int n; juce::int64 l; bool plays; int dest; juce::int64 src; int count; };
    const Case cases[] {
        { 0,    100, 50,  1000, false, 0,  0,   0 },   // T + n < S
        { 50,   100, 50,  1000, false, 0,  0,   0 },   // T + n == S: nothing left to play
        { 90,   100, 50,  1000, true,  10, 0,   40 },
        { 100,  100, 50,  1000, true,  0,  0,   50 },
        { 1080, 100, 50,  1000, true,  0,  980, 20 },
        { 1100, 100, 50,  1000, false, 0,  0,   0 },   // T == S + L
        { 1101, 100, 50,  1000, false, 0,  0,   0 },
        { 100,  100, 0,   1000, false, 0,  0,   0 },   // empty block
        { 100,  100, 50,  0,    false, 0,  0,   0 },   // empty take
        { std::numeric_limits<juce::int64>::max() - 10, 0, 50, 1000, false, 0, 0, 0 }, // absurd positions
        { 0, std::numeric_limits<juce::int64>::min(), 50, 1000, false, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto span = yelt::alignConvertedTake (c.t, c.n, c.s, c.l);
        ASSERT_EQ (span.has_value(), c.plays) << "T " << c.t;
        if (span)
        {
            EXPECT_EQ (span->dest, c.dest);
            EXPECT_EQ (span->src, c.src);
            EXPECT_EQ (span->count, c.count);
        }
    }
}

//==============================================================================
TEST (LevelValues, Table)
{
    std::vector<float> silence (480, 0.0f), sine (480), fullScaleDc (480, 1.0f), minus60Dc (480, 0.001f);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f);

    EXPECT_FLOAT_EQ (yelt::blockLevel (silence.data(), 480), -2.0f / 3.0f);
    EXPECT_NEAR (yelt::blockLevel (sine.data(), 480), 0.95f, 0.001f);
    EXPECT_NEAR (yelt::blockLevel (fullScaleDc.data(), 480), 1.0f, 1e-5f);
    EXPECT_NEAR (yelt::blockLevel (minus60Dc.data(), 480), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ (yelt::blockLevel (nullptr, 0), -2.0f / 3.0f);

    std::vector<float> notANumber (480, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (yelt::blockLevel (notANumber.data(), 480), -2.0f / 3.0f);
}

TEST_F (CaptureTest, LevelFifoHoldsAtMost1023UnreadValues)
{
    startTake();
    for (int i = 1; i <= 1030; ++i)
        runBlock (at (0.001 * i), 16);

    EXPECT_EQ (processor->levelFifo.getNumReady(), 1023);
    EXPECT_EQ (processor->recordBufferLen.load(), 1030 * 16);
}

//==============================================================================
TEST_F (CaptureTest, OneRuleEndsATakeWhoeverEndsItFirst)
{
    // The record button and the audio thread race for the same take: whoever ends it saves it and
    // reports it, once, and the file holds exactly the samples counted.
    enum class Stop { limitBlock, hostStopBlock, recordButton };
    struct Case { const char* what; std::vector<Stop> order; Call expected; };

    const Case cases[] {
        { "limit, then the button in the same block",     { Stop::limitBlock, Stop::recordButton },    Call::takeStoppedAtLimit },
        { "the button, then the limit block",             { Stop::recordButton, Stop::limitBlock },    Call::takeStoppedByRecordButton },
        { "host stop, then the button in the same block", { Stop::hostStopBlock, Stop::recordButton }, Call::takeStoppedByHost },
        { "the button, then the host stop",               { Stop::recordButton, Stop::hostStopBlock }, Call::takeStoppedByRecordButton },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        takeFolder().deleteRecursively();
        hooks.calls.clear();
        processor->userRecordingFilePath = {};

        startTake (10.0);
        runBlock (at (10.0), 480, 0.125f);
        runBlock (at (100.0), 480, 0.25f);
        drainMessages();

        std::vector<bool> buttonWon;

        for (const auto stop : c.order)
        {
            switch (stop)
            {
                case Stop::limitBlock:    runBlock (at (100.01)); break;
                case Stop::hostStopBlock: runBlock (juce::Optional<PositionInfo> (playingAt (4'800'480, sampleRate, false))); break;
                case Stop::recordButton:  buttonWon.push_back (processor->stopTakeFromRecordButton()); break;
            }
        }

        EXPECT_EQ (buttonWon, std::vector<bool> { c.expected == Call::takeStoppedByRecordButton });
        EXPECT_FALSE (processor->recordData.load());
        drainMessages();

        EXPECT_EQ (savedTakes(), 1);
        EXPECT_EQ (count (Call::takeStoppedAtLimit) + count (Call::takeStoppedByHost) + count (Call::takeStoppedByRecordButton), 1);
        EXPECT_EQ (count (c.expected), 1);

        EXPECT_EQ (processor->recordBufferLen.load(), 960);
        const auto saved = savedSamples (processor->userRecordingFilePath);
        ASSERT_EQ (saved.size(), 960u);
        EXPECT_EQ (saved.front(), 0.125f);
        EXPECT_EQ (saved.back(), 0.25f);
    }
}

TEST_F (CaptureTest, TheRecordButtonStopComesAfterTheTakesStartAndNeedsARecordedBlock)
{
    startTake();

    // Armed, but no block recorded yet: the press does nothing.
    EXPECT_FALSE (processor->stopTakeFromRecordButton());
    EXPECT_TRUE (processor->recordData.load());

    runBlock (at (0.01));
    EXPECT_TRUE (processor->stopTakeFromRecordButton());
    EXPECT_FALSE (processor->stopTakeFromRecordButton()) << "a take ends once";

    // The audio thread's report of the start was still queued: it reaches the editor first.
    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::hostPlaybackStarted, Call::recordingStarted,
                                                 Call::takeStoppedByRecordButton }));
    EXPECT_EQ (savedTakes(), 1);

    drainMessages();
    EXPECT_EQ (hooks.calls.size(), 3u);
}

TEST_F (CaptureTest, ANewTakeWaitsForThePreviousTakesSave)
{
    startTake();
    runBlock (at (0.01), 480, 0.5f);
    runBlock (juce::Optional<PositionInfo> (playingAt (960, sampleRate, false)));

    // Armed again and playing before the message thread has saved the first take: the second take
    // would overwrite its samples, so it does not begin yet.
    processor->recordArmed = true;
    runBlock (at (1.0), 480, -0.5f);
    EXPECT_FALSE (processor->recordData.load());
    EXPECT_TRUE (processor->recordArmed.load());

    drainMessages();
    const auto first = savedSamples (processor->userRecordingFilePath);
    EXPECT_EQ (first, std::vector<float> (480, 0.5f));

    runBlock (at (1.01));
    EXPECT_TRUE (processor->recordData.load());
}

TEST_F (CaptureTest, EventsArriveByRunningTheMessageLoopAlone)
{
    // No test helper drains anything here: the processor's own timer delivers.
    startTake();
    runBlock (at (0.01));
    runBlock (juce::Optional<PositionInfo> (playingAt (960, sampleRate, false)));

    EXPECT_TRUE (runMessagesUntil ([this] { return count (Call::takeStoppedByHost) == 1; }));
    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::hostPlaybackStarted, Call::recordingStarted, Call::takeStoppedByHost }));
    EXPECT_EQ (savedTakes(), 1);
}

TEST_F (CaptureTest, EachInstanceGetsItsOwnEventsAndAGoneInstanceNone)
{
    RecordingEditorHooks otherHooks;
    auto other = std::make_unique<AudioPluginAudioProcessor>();
    FakePlayHead otherPlayHead;
    other->setPlayHead (&otherPlayHead);
    other->prepareToPlay (sampleRate, 480);
    other->editorRef = &otherHooks;

    auto runOther = [&] (const PositionInfo& position)
    {
        otherPlayHead.position = position;
        auto block = makeRamp (2, 480, 0.25f);
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (other->getCallbackLock());
        other->processBlock (block, midi);
    };

    // Both start takes; the other instance goes before its events are delivered.
    startTake();
    runBlock (at (0.01));
    other->recordArmed = true;
    runOther (at (0.0));
    runOther (at (0.01));

    other.reset();
    drainMessages();

    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::hostPlaybackStarted, Call::recordingStarted }));
    EXPECT_TRUE (otherHooks.calls.empty());
}

TEST_F (CaptureTest, AConvertedTakeReplaysExactlyWhereItWasSung)
{
    // The input at host sample t is signal (t), distinct from its neighbours, so any shift shows.
    const auto signal = [] (juce::int64 t) { return (float) ((t * 7919) % 20011) / 20011.0f - 0.5f; };
    constexpr juce::int64 firstSample = 4800;
    constexpr int numBlocks = 40;

    for (const int blockSize : { 64, 512, 333 })
    {
        for (const bool oldResultPlaying : { false, true })
        {
            SCOPED_TRACE (juce::String (blockSize) + (oldResultPlaying ? " samples, over an old result" : " samples"));

            processor = std::make_unique<AudioPluginAudioProcessor>();
            processor->setPlayHead (&playHead);
            processor->prepareToPlay (sampleRate, blockSize);
            processor->editorRef = &hooks;

            if (oldResultPlaying)
            {
                // A result of an earlier take, playing over the host positions about to be recorded.
                processor->postCloudInputBuffer.setSize (1, 96000);
                juce::FloatVectorOperations::fill (processor->postCloudInputBuffer.getWritePointer (0), 0.9f, 96000);
                processor->setTakePositions (playingAt (0, sampleRate), playingAt (96000, sampleRate));
            }

            auto pass = [&] (std::vector<float>& output)
            {
                for (int b = 0; b < numBlocks; ++b)
                {
                    const auto start = firstSample + (juce::int64) b * blockSize;
                    juce::AudioBuffer<float> block (2, blockSize);

                    for (int i = 0; i < blockSize; ++i)
                        for (int channel = 0; channel < 2; ++channel)
                            block.setSample (channel, i, signal (start + i));

                    runBlock (juce::Optional<PositionInfo> (playingAt (start, sampleRate)), block);
                    output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
                }

                runBlock (juce::Optional<PositionInfo> (playingAt (0, sampleRate, false)));
                drainMessages();
            };

            std::vector<float> firstPass, replay;
            processor->recordArmed = true;
            pass (firstPass);
            ASSERT_EQ (processor->recordBufferLen.load(), (juce::int64) (numBlocks - 1) * blockSize);

            // The capture comes back as the converted take and plays over the same positions.
            const auto captured = (int) processor->recordBufferLen.load();
            processor->postCloudInputBuffer.setSize (1, captured);
            processor->postCloudInputBuffer.copyFrom (0, 0, processor->recordBuffer, 0, 0, captured);
            pass (replay);

            ASSERT_EQ (replay.size(), (size_t) numBlocks * (size_t) blockSize);
            for (size_t i = 0; i < replay.size(); ++i)
                ASSERT_EQ (replay[i], signal (firstSample + (juce::int64) i)) << "host sample " << firstSample + (juce::int64) i;
        }
    }
}

TEST_F (CaptureTest, MessagesRunInTheOrderPosted)
{
    startTake();
    runBlock (at (0.01));
    runBlock (juce::Optional<PositionInfo> (playingAt (0, sampleRate, false)));
    processor->doDrawPreProcessVisualizer();
    drainMessages();
    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::hostPlaybackStarted, Call::recordingStarted,
                                                 Call::takeStoppedByHost, Call::captureRefreshed }));
}

TEST_F (CaptureTest, MessagesPostedBeforeTheProcessorWentDoNothing)
{
    startTake();
    runBlock (at (0.01));
    runBlock (juce::Optional<PositionInfo> (playingAt (0, sampleRate, false)));
    processor->doDrawPreProcessVisualizer();

    processor.reset();
    drainMessages();

    EXPECT_TRUE (hooks.calls.empty());
    EXPECT_EQ (savedTakes(), 0);
}

namespace
{
/** Stands in for the bound renderer: counts its calls and writes silence, as a renderer writing
    the host's regions would replace the input.
*/
struct CountingRenderer final : yelt::ara::ARARenderer
{
    using ARARenderer::processBlock;

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime, const PositionInfo&) noexcept override
    {
        ++calls;
        buffer.clear();
        return true;
    }

    int calls = 0;
};
} // namespace

TEST_F (CaptureTest, AraBoundInputPassesAndTheTriggerNeedsARequest)
{
    processor.reset();
    {
        ScopedHostType host (juce::PluginHostType::Reaper);
        processor = std::make_unique<AudioPluginAudioProcessor>();
    }
    auto renderer = std::make_unique<CountingRenderer>();
    auto* rendererPtr = renderer.get();
    ASSERT_TRUE (processor->bindToARA (std::move (renderer)));
    EXPECT_FALSE (processor->bindToARA (nullptr));
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (sampleRate, 480);

    processor->araCaptureRequested = true;
    runBlock (at (0.0));
    EXPECT_FALSE (processor->araCaptureRequested.load()); // taken by the first playing block
    runBlock (at (0.01));
    EXPECT_EQ (rendererPtr->calls, 2);

    // Not playing: the state machine leaves a bound instance alone; the renderer still runs.
    processor->recordData = true;
    runBlock (juce::Optional<PositionInfo> (playingAt (0, sampleRate, false)));
    EXPECT_TRUE (processor->recordData.load());
    EXPECT_EQ (rendererPtr->calls, 3);
}

TEST_F (CaptureTest, AraRendererIsNotRunInProTools)
{
    ScopedHostType host (juce::PluginHostType::AvidProTools);
    processor = std::make_unique<AudioPluginAudioProcessor>();
    auto renderer = std::make_unique<CountingRenderer>();
    auto* rendererPtr = renderer.get();
    processor->bindToARA (std::move (renderer));
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (sampleRate, 480);

    auto block = makeRamp (2, 480, 0.5f);
    runBlock (at (0.0), block);
    EXPECT_EQ (rendererPtr->calls, 0);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.5f);
}

//==============================================================================
TEST_F (CaptureTest, AudioThreadAndMessageThreadShareTheTakeSafely)
{
    // Run under ThreadSanitizer: the audio thread records, stops and starts takes for as long as the
    // message thread keeps asking the questions the editor asks and running the posted messages.
    processor->editorRef = nullptr;
    processor->setVoiceChoice ("Neutral", 0);
    processor->recordArmed = true;

    // Take files are named to the second; a clock that ticks a second per save keeps them apart.
    processor->fileNameClock = [second = 0]() mutable { return juce::Time (2026, 0, 1, 0, 0, second++ % 60, 0, false); };

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        FakePlayHead threadPlayHead;
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;
        juce::int64 time = 0;

        for (int i = 0; running; ++i, time += 64)
        {
            block.clear();
            threadPlayHead.position = playingAt (time, 48000.0, (i / 500) % 2 == 0);
            const juce::ScopedLock lock (processor->getCallbackLock());
            processor->setPlayHead (&threadPlayHead);
            processor->processBlock (block, midi);
            processor->setPlayHead (nullptr);
            ++blocks;

            // Roughly the pace of a real callback, so the transport stops a handful of times.
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    // Long enough for several takes to start and stop while both threads are busy.
    while (blocks.load() < 5000)
    {
        (void) processor->canStartProcessing();
        (void) processor->getStartPos();
        processor->recordArmed = true;
        runMessagesFor (1);
    }

    running = false;
    audio.join();
    drainMessages();

    // Every take the transport ended was saved once, as a readable file, and no count ever passed
    // the buffer.
    EXPECT_GE (savedTakes(), 2);
    EXPECT_LE (processor->recordBufferLen.load(), (juce::int64) processor->recordBuffer.getNumSamples());

    for (const auto& file : takeFolder().findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        std::unique_ptr<juce::AudioFormatReader> reader (processor->formatManager.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << file.getFullPathName();
        EXPECT_GT (reader->lengthInSamples, 0);
    }
}

TEST (AudioEventDrainThreads, InstancesComeAndGoOnAnotherThreadWhileTheDrainDelivers)
{
    // Run under ThreadSanitizer: hosts may create and destroy instances off the message thread,
    // while the shared drain delivers their events on it (and saves their takes).
    ScopedTemporaryHome home;
    std::atomic<bool> done { false };
    constexpr int takesPerInstance = 3;

    // One window per instance, kept after the instance goes: the drain writes to it on the message
    // thread, which reads it only once the host thread is over.
    std::array<RecordingEditorHooks, 8> windows;

    std::thread host ([&]
    {
        juce::int64 time = 0;

        for (size_t instance = 0; instance < windows.size(); ++instance)
        {
            AudioPluginAudioProcessor processor;
            FakePlayHead playHead;
            processor.setPlayHead (&playHead);
            processor.prepareToPlay (48000.0, 64);
            processor.editorRef = &windows[instance];

            juce::AudioBuffer<float> block (2, 64);
            juce::MidiBuffer midi;

            const auto play = [&] (bool playing)
            {
                block.clear();
                playHead.position = playingAt (time += 64, 48000.0, playing);
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (block, midi);
            };

            for (int take = 0; take < takesPerInstance; ++take)
            {
                // Armed while the host plays on: a take after the first begins only once the drain
                // has delivered the previous one's end, so deliveries reach this instance while
                // this thread runs its blocks.
                processor.recordArmed = true;
                const auto deadline = juce::Time::getMillisecondCounter() + 20000;

                while (! processor.recordData.load() && juce::Time::getMillisecondCounter() < deadline)
                {
                    play (true);
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                }

                if (! processor.recordData.load())
                {
                    ADD_FAILURE() << "the previous take's end was never delivered";
                    break;
                }

                for (int i = 0; i < 20; ++i)
                    play (true);

                play (false);
            }

            // Gone with its last take's end pending, or while the drain delivers it: a little
            // later each time, across one period of the drain.
            std::this_thread::sleep_for (std::chrono::microseconds (1500 * (int) instance));
        }

        done = true;
    });

    while (! done.load())
        runMessagesFor (2);

    host.join();
    drainMessages();

    // What reached an instance came in the order it happened: each take's start before its end, one
    // end per take, and every take but the last one ended before the next could begin.
    for (const auto& window : windows)
    {
        bool takeOpen = false;
        int takesEnded = 0;

        for (const auto call : window.calls)
        {
            if (call == Call::recordingStarted)
            {
                EXPECT_FALSE (takeOpen) << "a take started before the previous one ended";
                takeOpen = true;
            }
            else if (call != Call::hostPlaybackStarted)
            {
                EXPECT_EQ (call, Call::takeStoppedByHost);
                EXPECT_TRUE (takeOpen) << "a take ended that had not started";
                takeOpen = false;
                ++takesEnded;
            }
        }

        EXPECT_GE (takesEnded, takesPerInstance - 1);
    }
}
