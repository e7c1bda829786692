// The playback renderer: which samples of which source land where in a block, what the block
// reports, and how it copes with a host that changes, withholds or misdescribes its audio.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

using namespace yelt::test;
using PositionInfo = juce::AudioPlayHead::PositionInfo;
using Realtime = juce::AudioProcessor::Realtime;
using Times = AraTestDocument::Times;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** How the renderer reads: straight from the host (an instance only ever rendered offline), or
    ahead on the shared thread as in real time.
*/
enum class Reading { direct, readAhead };

const char* toString (Reading reading) { return reading == Reading::direct ? "direct" : "read ahead"; }

/** A document and one processor bound to it as its playback renderer. */
struct RendererRig
{
    explicit RendererRig (int processorChannels = 2) : bound (document, juce::AudioProcessor::wrapperType_VST3, processorChannels) {}

    YourPlaybackRenderer& renderer() { return bound.getRenderer(); }

    void prepare (Reading reading, int maxBlock = blockSize)
    {
        if (reading == Reading::readAhead)
        {
            bound.prepare (rate, maxBlock);
            return;
        }

        // An instance the host only renders offline is told so when it is prepared.
        const juce::ScopedLock lock (bound->getCallbackLock());
        bound->setRateAndBufferSizeDetails (rate, maxBlock);
        renderer().prepareToPlay (rate, maxBlock, 2, juce::AudioProcessor::singlePrecision,
                                  yelt::ara::ARARenderer::AlwaysNonRealtime::yes);
    }

    /** One block as the renderer would be asked for it. Reading ahead, the block is asked for again
        until the read-ahead has it (at most a few seconds), the way a playing host keeps asking.
    */
    bool render (juce::AudioBuffer<float>& out, const PositionInfo& position, Reading reading)
    {
        if (reading == Reading::direct)
            return renderer().processBlock (out, Realtime::no, position);

        for (int attempt = 0; attempt < 5000; ++attempt)
        {
            if (renderer().processBlock (out, Realtime::yes, position))
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return renderer().processBlock (out, Realtime::yes, position);
    }

    AraTestDocument document;
    BoundProcessor bound;
};

juce::AudioBuffer<float> filledBlock (int channels, int numSamples = blockSize)
{
    juce::AudioBuffer<float> block (channels, numSamples);

    for (int channel = 0; channel < channels; ++channel)
        juce::FloatVectorOperations::fill (block.getWritePointer (channel), 0.75f, numSamples);

    return block;
}

/** Expected output sample: a function of output channel and index in the block. */
using Expected = std::function<float (int channel, int index)>;

void expectBlock (const juce::AudioBuffer<float>& block, const Expected& expected, const std::string& context)
{
    int mismatches = 0;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        for (int i = 0; i < block.getNumSamples() && mismatches < 5; ++i)
        {
            const auto want = expected (channel, i);

            if (std::abs (block.getSample (channel, i) - want) > 1.0e-6f)
            {
                ADD_FAILURE() << context << ": channel " << channel << ", sample " << i << " is "
                              << block.getSample (channel, i) << ", expected " << want;
                ++mismatches;
            }
        }
    }
}

const Expected silence = [] (int, int) { return 0.0f; };
} // namespace

//==============================================================================
TEST (AraRenderer, ChannelTableMixesTheSupportedLayoutsAndRefusesTheRest)
{
    const auto inv = 1.0f / std::sqrt (2.0f);

    struct Row
    {
        int sourceChannels, outputChannels;
        bool success;
        Expected expected;
    };

    const Row rows[] {
        { 2, 1, true,  [inv] (int, int i) { return (numberedSample (0, i) + numberedSample (1, i)) * inv; } },
        { 1, 2, true,  [] (int, int i) { return numberedSample (0, i); } },
        { 1, 1, true,  [] (int, int i) { return numberedSample (0, i); } },
        { 2, 2, true,  [] (int c, int i) { return numberedSample (c, i); } },
        { 3, 2, false, silence },
        { 3, 1, false, silence },
        { 2, 3, false, silence },
        { 1, 4, false, silence },
    };

    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        for (const auto& row : rows)
        {
            const auto context = std::to_string (row.sourceChannels) + " into " + std::to_string (row.outputChannels)
                                 + ", " + toString (reading);
            RendererRig rig;
            auto* modification = rig.document.addSource (numberedSamples (row.sourceChannels, 48000), rate);
            rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 1.0 }));
            rig.prepare (reading);

            auto block = filledBlock (row.outputChannels);

            // A layout the table cannot mix is reported at once, whatever was read ahead.
            const bool success = row.success ? rig.render (block, playingAt (0, rate), reading)
                                             : rig.renderer().processBlock (block, Realtime::yes, playingAt (0, rate));
            EXPECT_EQ (success, row.success) << context;
            expectBlock (block, row.expected, context);

            // The audio thread does not even read a source it cannot mix (reading ahead, the
            // shared thread reads every source of the regions from the start).
            if (! row.success && reading == Reading::direct)
            {
                EXPECT_TRUE (rig.document.getAccess().getReads().empty()) << context;
            }
        }
    }
}

TEST (AraRenderer, RegionsLandAtTheirPlaceInTheBlock)
{
    struct Row
    {
        const char* name;
        std::vector<Times> regions;
        juce::Optional<juce::int64> blockStart; // no value: a position without a time in samples
        bool playing;
        Expected expected;
    };

    const auto n = [] (int c, juce::int64 i) { return numberedSample (c, i); };

    const Row rows[] {
        { "block straddling a region's start", { { 1.0, 0.5, 0.25 } }, 48000 - 100, true,
          [n] (int c, int i) { return i < 100 ? 0.0f : n (c, 12000 + i - 100); } },
        { "block straddling a region's end", { { 0.0, 1.0, 0.0 } }, 48000 - 100, true,
          [n] (int c, int i) { return i < 100 ? n (c, 47900 + i) : 0.0f; } },
        { "no time in samples: the block starts at 0", { { 0.0, 1.0, 0.5 } }, {}, true,
          [n] (int c, int i) { return n (c, 24000 + i); } },
        { "host stopped over a region", { { 0.0, 1.0, 0.0 } }, 0, false, silence },
        { "overlapping regions are summed", { { 0.0, 1.0, 0.0 }, { 0.005, 1.0, 0.5 } }, 0, true,
          [n] (int c, int i) { return n (c, i) + (i >= 240 ? n (c, 24000 + i - 240) : 0.0f); } },
        { "a modification shorter than its region", { { 0.0, 1.0, 0.0, 0.004 } }, 0, true,
          [n] (int c, int i) { return i < 192 ? n (c, i) : 0.0f; } },
        { "a region after the block", { { 1.0, 1.0, 0.0 } }, 0, true, silence },
    };

    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        for (const auto& row : rows)
        {
            const auto context = std::string (row.name) + ", " + toString (reading);
            RendererRig rig;
            auto* modification = rig.document.addSource (numberedSamples (2, 96000), rate);

            for (const auto& times : row.regions)
                rig.bound.addRegion (rig.document.addRegion (modification, times));

            rig.prepare (reading);

            PositionInfo position;
            position.setIsPlaying (row.playing);

            if (row.blockStart.hasValue())
                position.setTimeInSamples (*row.blockStart);

            auto block = filledBlock (2);
            EXPECT_TRUE (rig.render (block, position, reading)) << context;
            expectBlock (block, row.expected, context);
        }
    }
}

TEST (AraRenderer, PlaysASourcesLastSamplesAndSilencePastItsEnd)
{
    // A strict host refuses any read past a source's end, and reading ahead asks for whole
    // 32768-sample blocks: the last of them always runs past it.
    struct Row
    {
        const char* name;
        int sourceLength;
        Times region;
        juce::int64 blockStart;
        Expected expected;
    };

    const auto n = [] (int c, juce::int64 i) { return numberedSample (c, i); };

    const Row rows[] {
        { "the source's last samples", 48000, { 0.0, 1.0 }, 48000 - 384,
          [n] (int c, int i) { return i < 384 ? n (c, 47616 + i) : 0.0f; } },
        { "a region running past its source", 1000, { 0.0, 1.0 }, 512,
          [n] (int c, int i) { return i < 488 ? n (c, 512 + i) : 0.0f; } },
        { "a region wholly past its source", 1000, { 0.0, 1.0, 0.5 }, 0, silence },
    };

    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        for (const auto& row : rows)
        {
            const auto context = std::string (row.name) + ", " + toString (reading);
            RendererRig rig;
            auto* modification = rig.document.addSource (numberedSamples (2, row.sourceLength), rate);
            rig.bound.addRegion (rig.document.addRegion (modification, row.region));
            rig.prepare (reading);

            auto block = filledBlock (2);
            EXPECT_TRUE (rig.render (block, playingAt (row.blockStart, rate), reading)) << context;
            expectBlock (block, row.expected, context);
            EXPECT_EQ (rig.document.getAccess().getRefusedReads(), 0) << context;
        }
    }
}

TEST (AraRenderer, ABlockLongerThanPreparedIsReadInFull)
{
    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        RendererRig rig;
        auto* modification = rig.document.addSource (numberedSamples (2, 96000), rate);
        rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 2.0, 0.0 }));
        rig.prepare (reading, 256);

        auto block = filledBlock (2, 2000);
        EXPECT_TRUE (rig.render (block, playingAt (1000, rate), reading)) << toString (reading);
        expectBlock (block, [] (int c, int i) { return numberedSample (c, 1000 + i); }, toString (reading));
    }
}

//==============================================================================
TEST (AraRenderer, ARegionAddedAfterPrepareIsSilentAndFailsUntilTheNextPrepare)
{
    RendererRig rig;
    auto* first = rig.document.addSource (numberedSamples (2, 48000), rate);
    auto* late = rig.document.addSource (numberedSamples (1, 48000, 10.0f), rate);
    rig.bound.addRegion (rig.document.addRegion (first, { 0.0, 1.0 }));
    rig.bound.prepare (rate, blockSize);

    // The host breaks the contract (the instance is prepared): the layer counts it and still
    // assigns the region, as the host meant.
    const auto violations = rig.document.getController().getContractViolations();
    rig.bound.addRegion (rig.document.addRegion (late, { 0.0, 1.0 }));
    EXPECT_EQ (rig.document.getController().getContractViolations(), violations + 1);

    // Asked until the first region's read-ahead is there: the block still fails, for the late one.
    auto block = filledBlock (2);
    bool result = true;

    for (int attempt = 0; attempt < 5000; ++attempt)
    {
        result = rig.renderer().processBlock (block, Realtime::yes, playingAt (0, rate));

        if (juce::exactlyEqual (block.getSample (0, 1), numberedSample (0, 1)))
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_FALSE (result);
    expectBlock (block, [] (int c, int i) { return numberedSample (c, i); }, "before the next prepare");

    rig.bound.release();
    rig.bound.prepare (rate, blockSize);
    EXPECT_TRUE (rig.render (block, playingAt (0, rate), Reading::readAhead));
    expectBlock (block, [] (int c, int i) { return numberedSample (c, i) + numberedSample (0, i, 10.0f); },
                 "after the next prepare");
}

TEST (AraRenderer, SourcesThatLeaveTheDocumentLoseTheirReaders)
{
    for (const bool hostKeepsTheContract : { true, false })
    {
        const std::string context = hostKeepsTheContract ? "released first" : "taken away while prepared";
        RendererRig rig;
        auto& controller = rig.document.getController();
        auto& access = rig.document.getAccess();
        auto* kept = rig.document.addSource (numberedSamples (2, 48000), rate);
        auto* leaving = rig.document.addSource (numberedSamples (2, 48000, 10.0f), rate);
        auto* leavingSource = leaving->getAudioSource();
        auto* leavingRegion = rig.document.addRegion (leaving, { 0.0, 1.0 });
        rig.bound.addRegion (rig.document.addRegion (kept, { 0.0, 1.0 }));
        rig.bound.addRegion (leavingRegion);
        rig.bound.prepare (rate, blockSize);

        auto block = filledBlock (2);
        ASSERT_TRUE (rig.render (block, playingAt (0, rate), Reading::readAhead)) << context;
        ASSERT_EQ (access.getLiveReaders(), 2) << context;

        const auto violations = controller.getContractViolations();

        {
            // A host edits its graph with the audio callback held off.
            const juce::ScopedLock lock (rig.bound->getCallbackLock());

            if (hostKeepsTheContract)
                rig.bound.release();

            rig.bound.removeRegion (leavingRegion);
            controller.destroyPlaybackRegion (leavingRegion);
            controller.destroyAudioModification (leaving);
            controller.destroyAudioSource (leavingSource);
        }

        // The host's reader of the source went with it, even where the renderer still holds a
        // reader of its own for it.
        EXPECT_EQ (access.getLiveReaders(), hostKeepsTheContract ? 0 : 1) << context;
        EXPECT_EQ (controller.getContractViolations(), violations + (hostKeepsTheContract ? 0 : 1)) << context;

        if (! hostKeepsTheContract)
        {
            EXPECT_TRUE (rig.render (block, playingAt (0, rate), Reading::readAhead)) << context;
        }

        rig.bound.prepare (rate, blockSize);
        EXPECT_EQ (access.getLiveReaders(), 1) << context;
        EXPECT_TRUE (rig.render (block, playingAt (0, rate), Reading::readAhead)) << context;
        expectBlock (block, [] (int c, int i) { return numberedSample (c, i); }, context);

        EXPECT_EQ (access.getMisuses(), 0) << context;
        EXPECT_EQ (access.getRefusedReads(), 0) << context;
    }
}

TEST (AraRenderer, NothingReadAheadYetFailsAtOnceWhileDirectReadsWaitForTheHost)
{
    // The host's first read is held until the test lets it go: in real time the renderer does not
    // wait for it.
    {
        const auto gate = std::make_shared<juce::WaitableEvent> (true);
        RendererRig rig;
        // Opened for good before the rig goes, so that teardown never waits on a held read.
        const auto openGate = juce::ErasedScopeGuard ([gate] { gate->signal(); });
        auto* modification = rig.document.addSource (numberedSamples (2, 48000), rate);
        rig.document.getAccess().setDuringRead (modification->getAudioSource()->getHostRef(), [gate] (juce::int64) { gate->wait (10000); });

        rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 1.0 }));
        rig.bound.prepare (rate, blockSize);

        auto block = filledBlock (2);
        EXPECT_FALSE (rig.renderer().processBlock (block, Realtime::yes, playingAt (0, rate)));
        expectBlock (block, silence, "nothing read ahead");
    }

    // A read that arrives in part plays nothing: the read-ahead holds the block's start, not its end.
    {
        const auto gate = std::make_shared<juce::WaitableEvent> (true);
        RendererRig rig;
        const auto openGate = juce::ErasedScopeGuard ([gate] { gate->signal(); });
        auto* modification = rig.document.addSource (numberedSamples (2, 96000), rate);
        rig.document.getAccess().setDuringRead (modification->getAudioSource()->getHostRef(),
                                                [gate] (juce::int64 position) { if (position >= 32768) gate->wait (10000); });
        rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 2.0 }));
        rig.bound.prepare (rate, blockSize);

        auto block = filledBlock (2);
        ASSERT_TRUE (rig.render (block, playingAt (0, rate), Reading::readAhead));

        block = filledBlock (2);
        EXPECT_FALSE (rig.renderer().processBlock (block, Realtime::yes, playingAt (32768 - 100, rate)));
        expectBlock (block, silence, "arrived in part");
    }

    // Offline, without read-ahead, a slow host is waited for.
    {
        RendererRig rig;
        auto* modification = rig.document.addSource (numberedSamples (2, 48000), rate);
        rig.document.getAccess().setReadDelayMs (modification->getAudioSource()->getHostRef(), 20);
        rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 1.0 }));
        rig.prepare (Reading::direct);

        auto block = filledBlock (2);
        EXPECT_TRUE (rig.renderer().processBlock (block, Realtime::no, playingAt (0, rate)));
        expectBlock (block, [] (int c, int i) { return numberedSample (c, i); }, "offline");
    }
}

TEST (AraRenderer, ARegionWhoseSamplesAreSwitchedOffIsSilentAndPlaysWhenTheyReturn)
{
    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        const std::string context = toString (reading);
        RendererRig rig;
        auto& controller = rig.document.getController();
        auto& access = rig.document.getAccess();
        auto* playing = rig.document.addSource (numberedSamples (2, 20 * 48000), rate);
        auto* switched = rig.document.addSource (numberedSamples (1, 20 * 48000, 10.0f), rate);
        auto* switchedSource = switched->getAudioSource();
        rig.bound.addRegion (rig.document.addRegion (playing, { 0.0, 20.0 }));
        rig.bound.addRegion (rig.document.addRegion (switched, { 0.0, 20.0 }));
        rig.prepare (reading);

        const auto both = [] (int c, int i) { return numberedSample (c, i) + numberedSample (0, i, 10.0f); };
        auto block = filledBlock (2);
        ASSERT_TRUE (rig.render (block, playingAt (0, rate), reading)) << context;
        expectBlock (block, both, context + ", before");

        controller.enableAudioSourceSamplesAccess (switchedSource, false);
        access.clearReads();

        EXPECT_FALSE (rig.renderer().processBlock (block, reading == Reading::direct ? Realtime::no : Realtime::yes,
                                                   playingAt (0, rate)))
            << context;
        expectBlock (block, [] (int c, int i) { return numberedSample (c, i); }, context + ", switched off");
        EXPECT_TRUE (access.getReadsOf (switchedSource->getHostRef()).empty()) << context;
        EXPECT_EQ (access.getLiveReaders(), 1) << context;

        // Back on: direct reads play at once; read ahead, once the read-ahead has moved on.
        controller.enableAudioSourceSamplesAccess (switchedSource, true);
        const juce::int64 later = reading == Reading::direct ? 0 : 10 * 48000;
        EXPECT_TRUE (rig.render (block, playingAt (later, rate), reading)) << context;
        expectBlock (block, [later] (int c, int i) { return numberedSample (c, later + i) + numberedSample (0, later + i, 10.0f); },
                     context + ", back on");

        EXPECT_EQ (access.getMisuses(), 0) << context;
    }
}

TEST (AraRenderer, ReadersOfChangedSourcesAreReplacedAtTheNextPrepare)
{
    struct Row
    {
        const char* name;
        bool samplesChange; // false: the change leaves the samples alone, and so the reader
        std::function<void (yelt::ara::DocumentController&, FakeAudioAccess&, yelt::ara::ARAAudioSource*)> change;
        float scaleAfter;
    };

    const Row rows[] {
        { "content with new samples", true,
          [] (auto& controller, auto& access, auto* source)
          {
              access.replaceSamples (source->getHostRef(), numberedSamples (2, 48000, 10.0f));
              controller.notifyAudioSourceContentChanged (source, yelt::ara::ARAContentUpdateScopes::samplesAreAffected());
          },
          10.0f },
        { "new properties", true,
          [] (auto& controller, auto& access, auto* source)
          {
              access.replaceSamples (source->getHostRef(), numberedSamples (2, 96000, 10.0f));
              controller.updateAudioSourceProperties (source, { rate, 2, 96000 });
          },
          10.0f },
        { "content without sample changes", false,
          [] (auto& controller, auto&, auto* source)
          {
              controller.notifyAudioSourceContentChanged (source, yelt::ara::ARAContentUpdateScopes::samplesAreNotAffected());
          },
          1.0e6f },
    };

    for (const auto& row : rows)
    {
        RendererRig rig;
        auto* modification = rig.document.addSource (numberedSamples (2, 48000), rate);
        rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 1.0 }));
        rig.prepare (Reading::direct);

        auto block = filledBlock (2);
        ASSERT_TRUE (rig.renderer().processBlock (block, Realtime::no, playingAt (0, rate))) << row.name;

        row.change (rig.document.getController(), rig.document.getAccess(), modification->getAudioSource());
        EXPECT_EQ (rig.renderer().processBlock (block, Realtime::no, playingAt (0, rate)), ! row.samplesChange) << row.name;

        // Prepared again (no release in between): a reader that can no longer read is not kept.
        rig.prepare (Reading::direct);
        EXPECT_TRUE (rig.renderer().processBlock (block, Realtime::no, playingAt (0, rate))) << row.name;
        expectBlock (block, [&row] (int c, int i) { return numberedSample (c, i, row.scaleAfter); }, row.name);
        EXPECT_EQ (rig.document.getAccess().getLiveReaders(), 1) << row.name;
    }
}

TEST (AraRenderer, HostileRegionAndSourceValuesLeaveTheRegionUnread)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Row
    {
        const char* name;
        Times times;
        yelt::ara::AudioSourceProperties properties;
    };

    const Row rows[] {
        { "start not a number",           { nan, 1.0 },              { rate, 1, 48000 } },
        { "infinite duration",            { 0.0, inf },              { rate, 1, 48000 } },
        { "start beyond any sample count", { -1.0e300, 2.0e300 },    { rate, 1, 48000 } },
        { "modification start infinite",  { 0.0, 1.0, -inf },       { rate, 1, 48000 } },
        { "modification duration not a number", { 0.0, 1.0, 0.0, nan }, { rate, 1, 48000 } },
        { "source rate zero",             { 0.0, 1.0 },              { 0.0, 1, 48000 } },
        { "source rate negative",         { 0.0, 1.0 },              { -rate, 1, 48000 } },
        { "source rate not a number",     { 0.0, 1.0 },              { nan, 1, 48000 } },
        { "source without channels",      { 0.0, 1.0 },              { rate, 0, 48000 } },
        { "source with a negative length", { 0.0, 1.0 },             { rate, 1, -5 } },
    };

    for (const auto& row : rows)
    {
        RendererRig rig;
        auto* good = rig.document.addSource (numberedSamples (2, 48000), rate);
        auto* bad = rig.document.addSource (numberedSamples (1, 48000, 10.0f), row.properties);
        rig.bound.addRegion (rig.document.addRegion (good, { 0.0, 1.0 }));
        rig.bound.addRegion (rig.document.addRegion (bad, row.times));
        rig.prepare (Reading::direct);

        auto block = filledBlock (2);
        EXPECT_FALSE (rig.renderer().processBlock (block, Realtime::no, playingAt (0, rate))) << row.name;
        expectBlock (block, [] (int c, int i) { return numberedSample (c, i); }, row.name);
        EXPECT_TRUE (rig.document.getAccess().getReadsOf (bad->getAudioSource()->getHostRef()).empty()) << row.name;
        EXPECT_EQ (rig.document.getAccess().getRefusedReads(), 0) << row.name;
    }

    // A block at the far end of time meets no region.
    RendererRig rig;
    auto* modification = rig.document.addSource (numberedSamples (2, 48000), rate);
    rig.bound.addRegion (rig.document.addRegion (modification, { 0.0, 1.0 }));
    rig.prepare (Reading::direct);

    for (const auto start : { std::numeric_limits<juce::int64>::max() - 10, std::numeric_limits<juce::int64>::min() })
    {
        auto block = filledBlock (2);
        EXPECT_TRUE (rig.renderer().processBlock (block, Realtime::no, playingAt (start, rate)));
        expectBlock (block, silence, "far end of time");
    }
}

//==============================================================================
namespace
{
/** BufferingAudioReader reads ahead in blocks of this many samples, from a multiple of it. A source
    whose host fails from such a sample on has its read-ahead cut there: a read across that sample
    gets the samples before it, then fails.
*/
constexpr juce::int64 readAheadBlock = 32768;

/** One region of a failure case, with its own source. Its playback starts startInBlock samples
    after the block does, and from block sample failsFrom on its source's reads fail (none: never).
*/
struct CaseRegion
{
    int sourceChannels;
    int startInBlock;
    std::optional<int> failsFrom;
};

struct FailureCase
{
    const char* name;
    int outputChannels;
    std::vector<CaseRegion> regions;
};

/** What a rig does with a case's failing regions: leaves them out, has their sources fail, or
    plays them as it plays the others.
*/
enum class FailingRegions { leftOut, failing, readable };

/** A rig with a case's regions, in the order given, each from a source of its own with numbered
    samples of its own. The source sample at readAheadBlock lies at the region's failsFrom in the
    block; a failing source fails from there on, or for failingSamples samples.
*/
struct FailureRig
{
    FailureRig (const FailureCase& failureCase, const std::vector<int>& order, juce::int64 blockStart, FailingRegions failingRegions,
                Reading reading, int maxBlock = blockSize, juce::int64 failingSamples = sourceLength - readAheadBlock)
        : rig (failureCase.outputChannels)
    {
        for (const auto index : order)
        {
            const auto& region = failureCase.regions[(size_t) index];

            if (region.failsFrom.has_value() && failingRegions == FailingRegions::leftOut)
                continue;

            auto* modification = rig.document.addSource (numberedSamples (region.sourceChannels, sourceLength, scaleOf (index)), rate);
            const auto anchor = region.failsFrom.value_or (256);
            const auto startInModification = readAheadBlock - (anchor - region.startInBlock);
            rig.bound.addRegion (rig.document.addRegion (modification, { (double) (blockStart + region.startInBlock) / rate, 1.0,
                                                                         (double) startInModification / rate }));

            if (region.failsFrom.has_value() && failingRegions == FailingRegions::failing)
            {
                const auto hostRef = modification->getAudioSource()->getHostRef();
                rig.document.getAccess().setFailsReadsOf (hostRef, { readAheadBlock, readAheadBlock + failingSamples });
                failingSources.push_back (hostRef);
            }
        }

        rig.prepare (reading, maxBlock);
    }

    static constexpr int sourceLength = 96000;

    /** Numbers that tell the regions' samples apart. */
    static float scaleOf (int index) { return 1.0e6f / (float) (index + 1); }

    /** Reading ahead, the part of a failing source before its failing samples is in the read-ahead
        once the host was asked for the failing ones: the read-ahead reads a source's blocks in turn.
    */
    bool failingReadAheadIsIn()
    {
        for (const auto hostRef : failingSources)
        {
            const auto reads = rig.document.getAccess().getReadsOf (hostRef);

            if (std::none_of (reads.begin(), reads.end(), [] (const auto& read) { return read.position >= readAheadBlock; }))
                return false;
        }

        return true;
    }

    RendererRig rig;
    std::vector<yelt::ara::AudioSourceHostRef> failingSources;
};

/** Where a block first differs in its bits from the expected one; empty when every bit is the same. */
std::string firstDifference (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& expected)
{
    if (block.getNumChannels() != expected.getNumChannels())
        return "the channel counts differ";

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto got = block.getSample (channel, i);
            const auto want = expected.getSample (channel, i);

            if (std::memcmp (&got, &want, sizeof (float)) != 0)
            {
                std::ostringstream text;
                text << std::setprecision (9) << "channel " << channel << ", sample " << i << " is " << got
                     << ", expected " << want;
                return text.str();
            }
        }
    }

    return {};
}

/** The block a rig with failing regions plays. Reading ahead it is asked for again (as a playing
    host keeps asking) until it matches the block expected, for at most a few seconds: the regions
    that do play need their read-ahead first. The failing sources' read-ahead is in before the first
    attempt, so whatever part of a failed read arrived is there in every attempt.
*/
bool renderWithFailures (FailureRig& failing, juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& expected,
                         const PositionInfo& position, Reading reading)
{
    const auto fill = [&block]
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (block.getWritePointer (channel), 0.75f, block.getNumSamples());
    };

    fill();

    if (reading == Reading::direct)
        return failing.rig.renderer().processBlock (block, Realtime::no, position);

    for (int attempt = 0; attempt < 5000 && ! failing.failingReadAheadIsIn(); ++attempt)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    bool result = true;

    for (int attempt = 0; attempt < 5000; ++attempt)
    {
        fill();
        result = failing.rig.renderer().processBlock (block, Realtime::yes, position);

        if (firstDifference (block, expected).empty())
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return result;
}
} // namespace

TEST (AraRenderer, ARegionWhoseReadFailsAddsNothingInAnyLayoutOrOrder)
{
    // Each case runs in every order of its regions: a failing region may be the one read straight
    // into the block, or one mixed into it, before or after regions that play. Block samples are
    // counted from the block's start; a failure before a region's start fails its whole read.
    const FailureCase cases[] {
        { "mono output, a stereo and a mono source failing part-way beside a stereo one", 1,
          { { 2, 0, 200 }, { 1, 0, 300 }, { 2, 100, {} } } },
        { "mono output, a mono source failing part-way beside a mono and a stereo one", 1,
          { { 1, 0, 256 }, { 1, 64, {} }, { 2, -100, {} } } },
        { "mono output, a mono source failing from its first sample", 1,
          { { 1, 32, 0 }, { 1, 0, {} } } },
        { "stereo output, a mono source failing part-way beside a stereo and a mono one", 2,
          { { 1, 0, 100 }, { 2, 50, {} }, { 1, 200, {} } } },
        { "stereo output, a stereo and a mono source failing part-way beside a stereo one", 2,
          { { 2, 0, 400 }, { 1, 128, 300 }, { 2, 0, {} } } },
        { "stereo output, a stereo source failing at its first sample in the block", 2,
          { { 2, 64, 64 }, { 1, 0, {} } } },
    };

    const juce::int64 blockStart = readAheadBlock - 256;

    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        for (const auto& failureCase : cases)
        {
            std::vector<int> order (failureCase.regions.size());
            std::iota (order.begin(), order.end(), 0);

            do
            {
                std::string context = std::string (failureCase.name) + ", order";

                for (const auto index : order)
                    context += " " + std::to_string (index);

                context += std::string (", ") + toString (reading);

                FailureRig without (failureCase, order, blockStart, FailingRegions::leftOut, reading);
                auto expected = filledBlock (failureCase.outputChannels);
                ASSERT_TRUE (without.rig.render (expected, playingAt (blockStart, rate), reading)) << context;

                FailureRig with (failureCase, order, blockStart, FailingRegions::failing, reading);
                auto block = filledBlock (failureCase.outputChannels);
                EXPECT_FALSE (renderWithFailures (with, block, expected, playingAt (blockStart, rate), reading)) << context;
                EXPECT_EQ (firstDifference (block, expected), "") << context;
                EXPECT_EQ (with.rig.document.getAccess().getRefusedReads(), 0) << context;
            } while (std::next_permutation (order.begin(), order.end()));
        }
    }
}

TEST (AraRenderer, ABlockLongerThanPreparedPlaysAsPreparedBlocksEachWithoutTheRegionsThatFailIn)
{
    // Prepared for 256 samples, asked for 2000: eight blocks of at most 256. The failing source fails
    // only at its sample readAheadBlock, in the second of them. Read directly only that block's read
    // fails; reading ahead, every block from there on meets the failed read-ahead block.
    constexpr int prepared = 256, longBlock = 2000;
    const FailureCase failureCase { "a stereo source beside a mono one failing in the second block", 2,
                                    { { 2, 0, {} }, { 1, 0, prepared + 100 } } };
    const juce::int64 blockStart = readAheadBlock - 1000;

    for (const auto reading : { Reading::direct, Reading::readAhead })
    {
        for (const auto& order : { std::vector<int> { 0, 1 }, std::vector<int> { 1, 0 } })
        {
            const auto context = std::string (toString (reading)) + (order[0] == 0 ? ", failing one second" : ", failing one first");
            FailureRig with (failureCase, order, blockStart, FailingRegions::failing, reading, prepared, 1);
            FailureRig readable (failureCase, order, blockStart, FailingRegions::readable, reading, prepared);
            FailureRig without (failureCase, order, blockStart, FailingRegions::leftOut, reading, prepared);

            // What each prepared block plays: the failing region where its read succeeds, nothing of
            // it where it fails.
            juce::AudioBuffer<float> expected (2, longBlock);

            for (int start = 0, index = 0; start < longBlock; start += prepared, ++index)
            {
                const auto length = juce::jmin (prepared, longBlock - start);
                const bool fails = reading == Reading::direct ? index == 1 : index >= 1;
                auto part = filledBlock (2, length);
                ASSERT_TRUE ((fails ? without : readable).rig.render (part, playingAt (blockStart + start, rate), reading))
                    << context << ", block " << index;

                for (int channel = 0; channel < 2; ++channel)
                    expected.copyFrom (channel, start, part, channel, 0, length);
            }

            auto block = filledBlock (2, longBlock);
            EXPECT_FALSE (renderWithFailures (with, block, expected, playingAt (blockStart, rate), reading)) << context;
            EXPECT_EQ (firstDifference (block, expected), "") << context;
        }
    }
}
