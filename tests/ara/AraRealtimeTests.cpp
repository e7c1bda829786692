// Counts heap allocations and locks on the audio thread of a bound instance while its renderer
// plays, failing reads among them: no allocation at all, and no lock but the read-ahead's own short one. The counter
// (support/AllocationCounter.h) replaces the allocation functions and wraps the pthread lock
// functions, and its counts are complete only outside the sanitizer builds, so this executable
// holds only these tests and is built for none.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"
#include "support/AllocationCounter.h"

#include <thread>

using namespace yelt::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int preparedBlock = 512;

enum class Mode { readAhead, offlineReadAhead, offlineDirect };

/** Which regions a session has. */
enum class Regions
{
    one,               // a stereo region
    oneBesideFailing,  // the same, after a region whose host fails part-way through
    all                // the regions a session throws at a renderer (Session)
};

/** A bound instance with the regions a session throws at a renderer: stereo and mono sources, a
    layout the renderer cannot mix, samples switched off, a region running past its source, and
    sources whose host fails its reads, part-way through or from the first sample. The part-way one
    comes first, so that its read is the one read straight into the block; the other is mixed.
*/
struct Session
{
    explicit Session (Mode mode, Regions regions = Regions::all)
    {
        if (regions != Regions::one)
            addRegionFailingPartWay();

        auto* stereo = document.addSource (numberedSamples (2, 20 * 48000), rate);
        bound.addRegion (document.addRegion (stereo, { 0.0, 20.0 }));

        if (regions == Regions::all)
            addTheOtherRegions();

        bound.prepare (rate, preparedBlock);

        if (mode == Mode::offlineDirect)
        {
            // The host renders this instance only offline: no read-ahead, the audio thread reads
            // the host itself.
            const juce::ScopedLock lock (bound->getCallbackLock());
            bound.release();
            bound.getRenderer().prepareToPlay (rate, preparedBlock, 2, juce::AudioProcessor::singlePrecision,
                                               yelt::ara::ARARenderer::AlwaysNonRealtime::yes);
        }

        bound->setNonRealtime (mode != Mode::readAhead);
    }

    /** Its host fails from the first second on; the blocks played cross it. */
    void addRegionFailingPartWay()
    {
        auto* failing = document.addSource (numberedSamples (1, 20 * 48000, 10.0f), rate);
        document.getAccess().setFailsReadsOf (failing->getAudioSource()->getHostRef(), { 48000, 20 * 48000 });
        bound.addRegion (document.addRegion (failing, { 0.0, 20.0 }));
    }

    void addTheOtherRegions()
    {
        auto* mono = document.addSource (numberedSamples (1, 20 * 48000, 10.0f), rate);
        auto* threeChannels = document.addSource (numberedSamples (3, 48000), rate);
        auto* switchedOff = document.addSource (numberedSamples (2, 48000), rate, false);
        auto* shortSource = document.addSource (numberedSamples (2, 1000), rate);
        auto* failing = document.addSource (numberedSamples (2, 20 * 48000), rate);
        document.getAccess().setFailsReads (failing->getAudioSource()->getHostRef(), true);

        bound.addRegion (document.addRegion (mono, { 0.01, 19.0, 0.5 }));
        bound.addRegion (document.addRegion (threeChannels, { 0.0, 1.0 }));
        bound.addRegion (document.addRegion (switchedOff, { 0.0, 1.0 }));
        bound.addRegion (document.addRegion (shortSource, { 0.0, 20.0 }));
        bound.addRegion (document.addRegion (failing, { 0.0, 20.0 }));
    }

    AraTestDocument document;
    BoundProcessor bound { document };
};

struct Counts
{
    long allocations = 0, locks = 0, blocks = 0;
};

/** Plays `seconds` of blocks the size of `block` from `start`, as the host's audio thread does, and
    counts what processBlock allocates and locks.
*/
Counts play (Session& session, juce::int64 start, juce::AudioBuffer<float>& block, double seconds)
{
    Counts counts;
    auto& processor = session.bound.get();
    juce::MidiBuffer midi;
    const auto blockSize = block.getNumSamples();

    for (juce::int64 position = start; position < start + (juce::int64) (seconds * rate); position += blockSize)
    {
        block.clear();
        session.bound.getPlayHead().setPosition (playingAt (position, rate));
        // Taken the way a wrapper takes it, before counting: this lock is outside the count and
        // every other one inside.
        const juce::ScopedLock lock (processor.getCallbackLock());
        const auto counted = countOnThisThread ([&] { processor.processBlock (block, midi); });

        counts.allocations += counted.allocations;
        counts.locks += counted.locks;
        ++counts.blocks;
    }

    return counts;
}
} // namespace

TEST (AraRealtimeAllocations, BoundBlocksAllocateNothing)
{
    ScopedTemporaryHome home;

    for (const auto mode : { Mode::readAhead, Mode::offlineReadAhead, Mode::offlineDirect })
    {
        const auto context = mode == Mode::readAhead ? "real time" : mode == Mode::offlineReadAhead ? "offline, read ahead" : "offline, direct";
        Session session (mode);
        juce::AudioBuffer<float> prepared (2, preparedBlock), smaller (2, 64), longer (2, 2000);

        // The first block of a position starts the read-ahead there; let it fill.
        play (session, 0, prepared, 0.1);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        EXPECT_EQ (play (session, 0, prepared, 2.0).allocations, 0) << context;
        EXPECT_EQ (play (session, 2 * 48000, smaller, 0.5).allocations, 0) << context;
        EXPECT_EQ (play (session, (juce::int64) (2.5 * 48000), longer, 1.0).allocations, 0) << context << ", longer blocks";
    }

    drainMessages();
}

TEST (AraRealtimeAllocations, AReadAheadBlockTakesOnlyTheReadAheadsOwnLock)
{
    // Each read goes through BufferingAudioReader, whose short lock guards its blocks against the
    // reading thread swapping them: one lock a read, whether the read fails or not. A block longer
    // than prepared plays as blocks of the prepared size, a read each. Nothing else may lock.
    struct Row
    {
        const char* name;
        Regions regions;
        int blockSize;
        long readsPerBlock;
    };

    const Row rows[] {
        { "one region", Regions::one, preparedBlock, 1 },
        { "one region, blocks longer than prepared", Regions::one, 2000, 4 },
        { "beside a region failing part-way", Regions::oneBesideFailing, preparedBlock, 2 },
        { "beside a region failing part-way, blocks longer than prepared", Regions::oneBesideFailing, 2000, 8 },
    };

    ScopedTemporaryHome home;

    for (const auto& row : rows)
    {
        Session session (Mode::readAhead, row.regions);
        juce::AudioBuffer<float> block (2, row.blockSize);
        play (session, 0, block, 0.1);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        const auto counts = play (session, 0, block, 2.0);
        EXPECT_EQ (counts.allocations, 0) << row.name;
        EXPECT_EQ (counts.locks, counts.blocks * row.readsPerBlock) << row.name;
    }

    drainMessages();
}
