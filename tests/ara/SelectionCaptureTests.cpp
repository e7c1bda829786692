// The ARA selection capture: which span of the host's timeline becomes the take, where each
// region's samples land in it, what the user is told, and that every failure keeps the previous take.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <cmath>
#include <limits>
#include <variant>

using namespace yelt::test;
using Call = RecordingEditorHooks::Call;
using PositionInfo = juce::AudioPlayHead::PositionInfo;
using HostType = juce::PluginHostType::HostType;
using Times = AraTestDocument::Times;

namespace
{
constexpr double hostRate = 8000.0; // low, so that takes of 90 seconds stay small

// Pro Tools' refusal when it offers no usable selection; the selection table expects this for a
// missing position, missing loop points, an empty selection or an infinite end.
const juce::String proToolsNeedsSelection = "Please make a timeline selection in Pro Tools";
// Used when the chosen range is longer than 90 seconds, checked in seconds and not in samples.
const juce::String selectionTooLong = "Selection can't exceed 90 seconds";
// Used when a host-given range produces no samples from any region: the regions miss it, or every
// region that could fill it fails.
const juce::String selectionMissesClip = "Selection does not overlap with the clip.";

/** A playing position at 0 s, with a loop (or Pro Tools' selection) in quarter notes. */
PositionInfo loopAt (double startPpq, double endPpq, bool looping, std::optional<double> bpm = 120.0)
{
    // At 120 bpm a quarter note lasts half a second, so loopAt (2.0, 4.0, true) is the span from 1
    // s to 2 s. Most rows below depend on this halving.
    return withLoop (playingAt (0, hostRate), startPpq, endPpq, looping, bpm);
}

/** The take a capture should leave: its samples as a function of the index, and its length. */
struct Take
{
    // Sample i of the expected take, counted from the start of the range and not from the start of
    // the source.
    std::function<float (juce::int64)> sample;
    // The number of samples at hostRate, compared with the buffer, with recordBufferLen and with
    // the saved file.
    juce::int64 length;
};

/** Every way a capture can end. */
struct Status { juce::String text; };   // nothing captured, the user is told this
// Also the outcome when the capture stops before any range is chosen, for example with no audio
// access or no regions.
struct Silent {};                        // nothing captured, nothing said
using Outcome = std::variant<Take, Status, Silent>;

// Fixture that builds a fresh fake ARA host for each case, seeds a known previous take and records
// the editor callbacks. Tests with tables call TearDown and makeHost once per row, so no state
// passes from one row to the next.
class AraCaptureTest : public ::testing::Test
{
protected:
    // Rebuilds the host type, the document and the bound processor in that order, because the
    // processor is bound to the document and prepared at the given rate.
    void makeHost (HostType type = juce::PluginHostType::UnknownHost, double rate = hostRate, bool withAudioAccess = true)
    {
        // Set before the document exists, so a processor that asks which host it runs in during
        // binding sees this type.
        hostType.emplace (type);
        document = std::make_unique<AraTestDocument> (withAudioAccess);
        bound = std::make_unique<BoundProcessor> (*document);
        bound->prepare (rate, 512);

        // The take a failed capture must leave exactly as it was (recorded at another rate).
        processor().recordBuffer.setSample (0, 0, 0.125f);
        // The marker values (length 100, value 0.125 at sample 0, rate 44100, "previous.wav") are
        // what expectPreviousTake checks. Each one must stay unchanged after any capture that
        // fails.
        processor().recordBufferLen = 100;
        processor().captureRate = 44100.0;
        processor().userRecordingFilePath = "previous.wav";
        processor().statusMessage = "earlier status";
        // From here on each editor callback is added to hooks.calls. expectOutcome compares these
        // calls as an exact sequence.
        processor().editorRef = &hooks;
    }

    // Also runs at the start of each table row. The null check covers the first row, where no host
    // exists yet.
    void TearDown() override
    {
        if (bound != nullptr)
            processor().editorRef = nullptr;

        // Pending messages are handled while the processor still exists, so callbacks from the
        // previous row do not run on a destroyed processor.
        drainMessages();
        bound.reset();
        document.reset();
        hostType.reset();
        // Removes saved takes, so that "no file in the take folder" in expectPreviousTake is true
        // for each row.
        takeFolder().deleteRecursively();
    }

    AudioPluginAudioProcessor& processor() { return bound->get(); }
    FakeAudioAccess& access() { return document->getAccess(); }

    /** A source of numbered samples (scale tells sources apart) and its modification. */
    yelt::ara::ARAAudioModification* source (double seconds, double rate = hostRate, int channels = 1, float scale = 1.0e6f)
    {
        // Rounds seconds × rate to a whole number of samples, so source (60.0) gives 480000
        // samples at 8 kHz.
        return document->addSource (numberedSamples (channels, (int) std::llround (seconds * rate), scale), rate);
    }

    // Runs the capture directly and then handles the messages it posted. The editor callbacks
    // arrive only through those messages.
    void capture()
    {
        processor().doExperimentalAraShit();
        drainMessages();
    }

    juce::File takeFolder() const { return home.getDocuments().getChildFile ("Yelt").getChildFile ("User Recordings"); }

    // Every outcome must leave no reader open, no refused read and no misuse of the audio access.
    // After that, each kind of outcome has its own fixed callback sequence: a take gives four
    // calls, a status gives two, and a silent abort gives only the first statusChanged.
    void expectOutcome (const Outcome& outcome, const std::string& context)
    {
        SCOPED_TRACE (context);
        EXPECT_EQ (access().getLiveReaders(), 0);
        EXPECT_EQ (access().getRefusedReads(), 0);
        EXPECT_EQ (access().getMisuses(), 0);

        if (const auto* take = std::get_if<Take> (&outcome))
        {
            expectTake (*take);
            EXPECT_EQ (processor().statusMessage, "");
            EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::statusChanged, Call::captureRefreshed,
                                                         Call::processAvailabilityChanged, Call::statusChanged }));
            return;
        }

        // Status and Silent both fail, so both must leave the seeded take and the folder exactly
        // as they were.
        expectPreviousTake();

        if (const auto* status = std::get_if<Status> (&outcome))
        {
            EXPECT_EQ (processor().statusMessage, status->text);
            EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::statusChanged, Call::statusChanged }));
        }
        else
        {
            EXPECT_EQ (processor().statusMessage, "");
            EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::statusChanged }));
        }
    }

    void expectPreviousTake()
    {
        EXPECT_EQ (processor().recordBuffer.getNumChannels(), 2);
        EXPECT_EQ (processor().recordBufferLen.load(), 100);
        EXPECT_EQ (processor().recordBuffer.getSample (0, 0), 0.125f);
        EXPECT_EQ (processor().captureRate.load(), 44100.0);
        EXPECT_EQ (processor().userRecordingFilePath, "previous.wav");
        EXPECT_EQ (takeFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
    }

    void expectTake (const Take& take)
    {
        const auto& buffer = processor().recordBuffer;
        ASSERT_EQ (buffer.getNumChannels(), 1);
        ASSERT_EQ (buffer.getNumSamples(), take.length);
        EXPECT_EQ (processor().recordBufferLen.load(), take.length);
        // A take is stored at the session rate, not at the source rate. This holds even when the
        // source is 44.1 kHz in a 48 kHz session.
        EXPECT_EQ (processor().captureRate.load(), processor().getSampleRate());

        int mismatches = 0;

        // The number of reports is capped at five, so one wrong offset does not flood the log with
        // thousands of failures.
        for (int i = 0; i < buffer.getNumSamples() && mismatches < 5; ++i)
        {
            if (std::abs (buffer.getSample (0, i) - take.sample (i)) > 1.0e-6f)
            {
                ADD_FAILURE() << "sample " << i << " is " << buffer.getSample (0, i) << ", expected " << take.sample (i);
                ++mismatches;
            }
        }

        // Saved as captured: one channel, every sample, at the session's rate.
        const juce::File saved (processor().userRecordingFilePath);
        ASSERT_TRUE (saved.existsAsFile()) << processor().userRecordingFilePath;
        EXPECT_EQ (saved.getParentDirectory(), takeFolder());

        juce::WavAudioFormat wav;
        // The reader is given ownership of the input stream (second argument true), and the
        // unique_ptr owns the reader.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (saved.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->lengthInSamples, take.length);
        EXPECT_EQ (reader->sampleRate, processor().getSampleRate());

        juce::AudioBuffer<float> fromFile (1, (int) reader->lengthInSamples);
        reader->read (&fromFile, 0, fromFile.getNumSamples(), 0, true, false);
        mismatches = 0;

        // Within a 16-bit step, and full scale at most.
        for (int i = 0; i < fromFile.getNumSamples() && mismatches < 5; ++i)
        {
            // The tolerance 1/16000 is about two steps of 1/32768. The captured value is clipped
            // to ±1 first, because numbered samples can go beyond full scale and the file cannot.
            if (std::abs (fromFile.getSample (0, i) - juce::jlimit (-1.0f, 1.0f, buffer.getSample (0, i))) > 1.0f / 16000.0f)
            {
                ADD_FAILURE() << "saved sample " << i << " is " << fromFile.getSample (0, i) << ", captured " << buffer.getSample (0, i);
                ++mismatches;
            }
        }
    }

    /** The take of a mono numbered source from `fromSecond`, `seconds` long, at the host's rate. */
    static Take slice (double fromSecond, double seconds, float scale = 1.0e6f)
    {
        // For example, slice (1.0, 1.0) starts at source sample 8000 and is 8000 samples long.
        const auto first = (juce::int64) std::llround (fromSecond * hostRate);
        return { [first, scale] (juce::int64 i) { return numberedSample (0, first + i, scale); },
                 (juce::int64) std::llround (seconds * hostRate) };
    }

    // Redirects the documents folder, so the take folder is inside a temporary home and can be
    // deleted freely.
    ScopedTemporaryHome home;
    std::optional<ScopedHostType> hostType;
    std::unique_ptr<AraTestDocument> document;
    std::unique_ptr<BoundProcessor> bound;
    RecordingEditorHooks hooks;
};
} // namespace

//==============================================================================
TEST_F (AraCaptureTest, TheFirstRuleThatAppliesChoosesTheRange)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // One region covers 0 to 60 s, so when no rule picks a range the whole union is the take.
    const auto regionsUnion = slice (0.0, 60.0);

    struct Row
    {
        const char* name;
        HostType host;
        // A missing value means the play head reports no position at all.
        juce::Optional<PositionInfo> position;           // at the capture
        juce::Optional<PositionInfo> lastAudioBlock;     // what the audio callback saw before
        Outcome outcome;
    };

    const auto logic = juce::PluginHostType::AppleLogic;
    const auto proTools = juce::PluginHostType::AvidProTools;
    const auto other = juce::PluginHostType::UnknownHost;
    const juce::Optional<PositionInfo> none;

    // Rows are checked against the rule order. A live loop comes first and wins over Logic's
    // stored one. Pro Tools reads loop points as its selection even with looping off, and it
    // refuses rather than falling back. Logic then uses the loop stored from the last audio block,
    // at that block's tempo. Anything else falls back to the regions' union. For example, the
    // stored loop at 60 bpm from 2 to 6 quarter notes covers 2 to 6 s.
    const Row rows[] {
        { "an active loop",                           other,    loopAt (2.0, 4.0, true),  none, slice (1.0, 1.0) },
        { "an active loop in Pro Tools",              proTools, loopAt (2.0, 6.0, true),  none, slice (1.0, 2.0) },
        { "an active loop in Logic",                  logic,    loopAt (4.0, 6.0, true),  loopAt (10.0, 20.0, true), slice (2.0, 1.0) },
        { "Pro Tools' selection: loop points, looping off", proTools, loopAt (4.0, 8.0, false), none, slice (2.0, 2.0) },
        { "Pro Tools without loop points",            proTools, playingAt (0, hostRate), none, Status { proToolsNeedsSelection } },
        { "Pro Tools with an empty selection",        proTools, loopAt (8.0, 8.0, false), none, Status { proToolsNeedsSelection } },
        { "Pro Tools without a position",             proTools, none,                     none, Status { proToolsNeedsSelection } },
        { "Pro Tools with a selection end of infinity", proTools, loopAt (0.0, inf, false), none, Status { proToolsNeedsSelection } },
        { "Logic's stored loop, at the stored tempo", logic,    playingAt (0, hostRate), loopAt (2.0, 6.0, true, 60.0), slice (2.0, 4.0) },
        { "Logic's stored loop without a tempo",      logic,    playingAt (0, hostRate), loopAt (2.0, 6.0, false, {}), slice (1.0, 2.0) },
        { "Logic's stored loop reversed",             logic,    playingAt (0, hostRate), loopAt (6.0, 2.0, true), regionsUnion },
        { "Logic with no loop stored",                logic,    playingAt (0, hostRate), none, regionsUnion },
        { "a tempo of 0 counts as 120",               other,    loopAt (8.0, 16.0, true, 0.0), none, slice (4.0, 4.0) },
        { "no tempo counts as 120",                   other,    loopAt (8.0, 16.0, true, {}), none, slice (4.0, 4.0) },
        { "a tempo that is not a number counts as 120", other,  loopAt (8.0, 16.0, true, nan), none, slice (4.0, 4.0) },
        { "a loop point that is not a number counts as none", other, loopAt (nan, 16.0, true), none, regionsUnion },
        { "an empty loop",                            other,    loopAt (4.0, 4.0, true),  none, regionsUnion },
        { "loop points with looping off elsewhere",   other,    loopAt (2.0, 4.0, false), none, regionsUnion },
        { "no position at all",                       other,    none,                     none, regionsUnion },
    };

    for (const auto& row : rows)
    {
        TearDown();
        hooks.calls.clear();
        makeHost (row.host);
        // Callbacks are detached while the audio block runs, so only the capture's own callbacks
        // are recorded.
        processor().editorRef = nullptr;
        auto* modification = source (60.0);
        document->addRegion (modification, { 0.0, 60.0 });

        if (row.lastAudioBlock.hasValue())
        {
            juce::AudioBuffer<float> block (2, 512);
            // Lets the processor see a playing position with a loop before the capture. Logic's
            // stored-loop rows rely on this block.
            bound->runBlock (block, row.lastAudioBlock);
        }

        drainMessages();
        processor().editorRef = &hooks;
        // Set after the block, so the message thread sees a different position from the one the
        // audio callback stored.
        bound->getPlayHead().setPosition (row.position);
        capture();
        expectOutcome (row.outcome, row.name);

        if (const auto* take = std::get_if<Take> (&row.outcome))
        {
            // araLenSecs is the take length in seconds at hostRate; for example 16000 samples give
            // 2.0.
            EXPECT_DOUBLE_EQ (processor().araLenSecs.load(), (double) take->length / hostRate) << row.name;
        }

        if (std::holds_alternative<Status> (row.outcome) && row.host == proTools)
        {
            // A Pro Tools refusal must not reach the region reads; an empty read log shows that no
            // source was touched.
            EXPECT_TRUE (access().getReads().empty()) << row.name << ": no fall back to the regions";
        }
    }
}

TEST_F (AraCaptureTest, NinetySecondsExactlyIsATakeAndAnyMoreIsRefused)
{
    // 180 quarter notes at 120 bpm is exactly 90 s, or 720000 samples. 180.02 is 90.01 s and is
    // refused. The length stays 0 after a refusal.
    for (const auto& [loopEndPpq, outcome] : { std::pair<double, Outcome> { 180.0, slice (0.0, 90.0) },
                                               std::pair<double, Outcome> { 180.02, Status { selectionTooLong } } })
    {
        TearDown();
        hooks.calls.clear();
        makeHost();
        // The source is 100 s long, so the 90 s limit is checked before the source length can cut
        // the range.
        document->addRegion (source (100.0), { 0.0, 100.0 });
        bound->getPlayHead().setPosition (loopAt (0.0, loopEndPpq, true));
        capture();
        expectOutcome (outcome, std::to_string (loopEndPpq / 2.0) + " s");
        EXPECT_DOUBLE_EQ (processor().araLenSecs.load(), std::holds_alternative<Take> (outcome) ? 90.0 : 0.0);
    }
}

TEST_F (AraCaptureTest, RegionsLandWhereTheyLieInTheRange)
{
    // Expected value of sample i of a source, with the scale telling the sources apart.
    const auto n = [] (juce::int64 i, float scale = 1.0e6f) { return numberedSample (0, i, scale); };
    // Converts seconds to samples at 8 kHz; r (2.0) is 16000.
    const auto r = [] (double seconds) { return (juce::int64) std::llround (seconds * hostRate); };

    struct Placed
    {
        double sourceSeconds;
        // Times holds the start in the playback timeline, the duration, and optionally the start
        // inside the modification, all in seconds.
        Times times;
        float scale;
        // Gives the region its own sequence, so that regions which overlap in time can exist
        // together.
        bool ownSequence;
    };

    struct Row
    {
        const char* name;
        std::vector<Placed> regions;
        double fromPpq, toPpq; // the loop, at 120 bpm: seconds are half of these
        Outcome outcome;
        std::vector<FakeAudioAccess::Read> reads; // in source samples; the source is the region's
    };

    // Each row gives the expected take and the exact reads, so the test checks both placement and
    // the fact that only the needed source samples are read. For example, a region at 2 s with a
    // range from 1 s to 3 s gives 1 s of silence and then source samples 0 to 7999, read as one
    // call.
    const Row rows[] {
        { "a range inside a region", { { 10.0, { 0.0, 10.0 }, 1.0e6f, false } }, 4.0, 6.0,
          slice (2.0, 1.0), { { {}, r (2.0), r (1.0) } } },
        { "a range starting before the first region starts with silence", { { 10.0, { 2.0, 2.0 }, 1.0e6f, false } }, 2.0, 6.0,
          Take { [=] (juce::int64 i) { return i < r (1.0) ? 0.0f : n (i - r (1.0)); }, r (2.0) }, { { {}, 0, r (1.0) } } },
        { "a range ending after the last region ends with its last sample", { { 10.0, { 0.0, 2.0 }, 1.0e6f, false } }, 2.0, 8.0,
          slice (1.0, 1.0), { { {}, r (1.0), r (1.0) } } },
        { "overlapping regions are summed", { { 4.0, { 0.0, 4.0 }, 1.0e6f, false }, { 4.0, { 1.0, 2.0 }, 1.0e4f, true } }, 0.0, 8.0,
          Take { [=] (juce::int64 i) { return n (i) + (i >= r (1.0) && i < r (3.0) ? n (i - r (1.0), 1.0e4f) : 0.0f); }, r (4.0) },
          { { {}, 0, r (4.0) }, { {}, 0, r (2.0) } } },
        { "a gap between regions stays silent", { { 1.0, { 0.0, 1.0 }, 1.0e6f, false }, { 1.0, { 2.0, 1.0 }, 1.0e4f, true } }, 0.0, 6.0,
          Take { [=] (juce::int64 i) { return i < r (1.0) ? n (i) : i < r (2.0) ? 0.0f : n (i - r (2.0), 1.0e4f); }, r (3.0) },
          { { {}, 0, r (1.0) }, { {}, 0, r (1.0) } } },
        { "a modification starting later in its source", { { 10.0, { 1.0, 2.0, 5.0 }, 1.0e6f, false } }, 0.0, 6.0,
          Take { [=] (juce::int64 i) { return i < r (1.0) ? 0.0f : n (r (5.0) + i - r (1.0)); }, r (3.0) }, { { {}, r (5.0), r (2.0) } } },

        // Only samples inside the source are asked for.
        { "a modification starting before its source: silence first", { { 4.0, { 0.0, 4.0, -1.0 }, 1.0e6f, false } }, 0.0, 4.0,
          Take { [=] (juce::int64 i) { return i < r (1.0) ? 0.0f : n (i - r (1.0)); }, r (2.0) }, { { {}, 0, r (1.0) } } },
        { "a region running past its source is cut short", { { 3.0, { 0.0, 5.0 }, 1.0e6f, false } }, 2.0, 10.0,
          slice (1.0, 2.0), { { {}, r (1.0), r (2.0) } } },
        { "a region with nothing of its source left is not read", { { 1.0, { 0.0, 5.0, 2.0 }, 1.0e6f, false } }, 0.0, 4.0,
          Status { selectionMissesClip }, {} },
    };

    // Reads are expected in region order. Row i's read is matched to the source of region i.
    for (const auto& row : rows)
    {
        TearDown();
        hooks.calls.clear();
        makeHost();
        std::vector<yelt::ara::AudioSourceHostRef> sources;

        for (const auto& placed : row.regions)
        {
            auto* modification = source (placed.sourceSeconds, hostRate, 1, placed.scale);
            sources.push_back (modification->getAudioSource()->getHostRef());
            document->addRegion (modification, placed.times, placed.ownSequence ? document->addSequence() : nullptr);
        }

        bound->getPlayHead().setPosition (loopAt (row.fromPpq, row.toPpq, true));
        capture();
        expectOutcome (row.outcome, row.name);

        auto expectedReads = row.reads;

        for (size_t i = 0; i < expectedReads.size(); ++i)
            expectedReads[i].source = sources[i];

        EXPECT_EQ (access().getReads(), expectedReads) << row.name;
    }
}

TEST_F (AraCaptureTest, AShorterSourceRateIsCapturedUpToItsEndWithoutConversion)
{
    // 10 s of a 44.1 kHz source in a 48 kHz session: read sample for sample (no conversion), and
    // cut at the source's end rather than refused for running past it.
    makeHost (juce::PluginHostType::UnknownHost, 48000.0);
    // 441000 samples at 44.1 kHz is 10 s. The take keeps all 441000 samples instead of the 480000
    // that 10 s would be at 48 kHz.
    auto* modification = document->addSource (numberedSamples (1, 441000), 44100.0);
    document->addRegion (modification, { 0.0, 10.0 });
    capture();

    expectOutcome (Take { [] (juce::int64 i) { return numberedSample (0, i); }, 441000 }, "44.1 kHz in 48 kHz");
    EXPECT_DOUBLE_EQ (processor().araLenSecs.load(), 10.0);
    EXPECT_EQ (access().getReads(), (std::vector<FakeAudioAccess::Read> { { modification->getAudioSource()->getHostRef(), 0, 441000 } }));
}

TEST_F (AraCaptureTest, RegionsTheHostCannotDeliverAreLeftOut)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Row
    {
        const char* name;
        // Takes the modification by reference, so a row can replace it with a broken source. It
        // can also change the region's times before the region is added.
        std::function<void (AraTestDocument&, yelt::ara::ARAAudioModification*&, Times&)> spoil;
        // Whether the spoilt region gets far enough to request a reader. Refused readers and
        // failed reads do; bad times, disabled access, a rate of 0 and no channels are rejected
        // earlier.
        bool asksForAReader;
    };

    const Row rows[] {
        { "a refused reader",
          [] (auto& doc, auto*& modification, auto&) { doc.getAccess().setRefusesReaders (modification->getAudioSource()->getHostRef(), true); },
          true },
        { "a failed read",
          [] (auto& doc, auto*& modification, auto&) { doc.getAccess().setFailsReads (modification->getAudioSource()->getHostRef(), true); },
          true },
        { "sample access switched off",
          [] (auto& doc, auto*& modification, auto&) { doc.getController().enableAudioSourceSamplesAccess (modification->getAudioSource(), false); },
          false },
        { "a region start that is not a number",
          [nan] (auto&, auto*&, auto& times) { times.startInPlayback = nan; },
          false },
        { "a modification start that is not a number",
          [nan] (auto&, auto*&, auto& times) { times.startInModification = nan; },
          false },
        { "a source rate of 0",
          [] (auto& doc, auto*& modification, auto&) { modification = doc.addSource (numberedSamples (1, 16000, 1.0e4f), { 0.0, 1, 16000 }); },
          false },
        { "a source without channels",
          [] (auto& doc, auto*& modification, auto&) { modification = doc.addSource (numberedSamples (1, 16000, 1.0e4f), { hostRate, 0, 16000 }); },
          false },
    };

    for (const auto& row : rows)
    {
        // With a host selection, and as the regions' union: the other region still makes the take.
        for (const bool hostSelection : { true, false })
        {
            TearDown();
            hooks.calls.clear();
            makeHost();
            document->addRegion (source (2.0), { 0.0, 2.0 });

            // The scale of 1.0e4 would show in the take if any spoilt sample got in; the expected
            // take holds only the first region's samples.
            auto* spoilt = source (2.0, hostRate, 1, 1.0e4f);
            Times times { 0.0, 2.0 };
            row.spoil (*document, spoilt, times);
            // Put on its own sequence so that it overlaps the good region in time.
            document->addRegion (spoilt, times, document->addSequence());

            if (hostSelection)
                bound->getPlayHead().setPosition (loopAt (0.0, 4.0, true));

            capture();
            const auto context = std::string (row.name) + (hostSelection ? ", host selection" : ", regions' union");
            expectOutcome (slice (0.0, 2.0), context);

            const auto spoiltReads = access().getReadsOf (spoilt->getAudioSource()->getHostRef());
            // The good region always requests one reader; a spoilt region that reaches a reader
            // request adds a second.
            EXPECT_EQ (access().getReaderRequests(), row.asksForAReader ? 2 : 1) << context;
            // Only a failed read is logged as a read; the others never get that far.
            EXPECT_EQ (spoiltReads.size(), row.name == std::string ("a failed read") ? 1u : 0u) << context;
        }
    }

    // When every region fails: a host selection is told it missed, the regions' union says nothing.
    for (const bool hostSelection : { true, false })
    {
        TearDown();
        hooks.calls.clear();
        makeHost();
        auto* modification = source (2.0);
        // Refused before the region is added, so the only region cannot deliver anything.
        access().setRefusesReaders (modification->getAudioSource()->getHostRef(), true);
        document->addRegion (modification, { 0.0, 2.0 });

        if (hostSelection)
            bound->getPlayHead().setPosition (loopAt (0.0, 4.0, true));

        capture();
        expectOutcome (hostSelection ? Outcome (Status { selectionMissesClip }) : Outcome (Silent {}),
                       hostSelection ? "all refused, host selection" : "all refused, regions' union");
        // The length is stored before the reads fail and is not reset afterwards. In both modes it
        // is 2.0: the 2 s loop or the 2 s region.
        EXPECT_DOUBLE_EQ (processor().araLenSecs.load(), 2.0) << "a failed capture keeps its length";
    }
}

TEST_F (AraCaptureTest, SilentAbortsChangeNothingButTheLength)
{
    struct Row
    {
        const char* name;
        double hostSampleRate;
        bool withAudioAccess;
        double regionSeconds;
        double expectedLength;
    };

    const Row rows[] {
        { "a host without audio access",        hostRate, false, 2.0, 0.0 },
        { "a host rate of 0",                   0.0,      true,  2.0, 2.0 },
        { "a take no int can count",            3.0e9,    true,  2.0, 2.0 },
        { "a document without regions",         hostRate, true,  0.0, 0.0 },
    };

    for (const auto& row : rows)
    {
        TearDown();
        hooks.calls.clear();
        makeHost (juce::PluginHostType::UnknownHost, row.hostSampleRate, row.withAudioAccess);

        if (row.regionSeconds > 0.0)
            document->addRegion (document->addSource (numberedSamples (1, 1000), 1000.0), { 0.0, row.regionSeconds });

        capture();
        expectOutcome (Silent {}, row.name);
        EXPECT_DOUBLE_EQ (processor().araLenSecs.load(), row.expectedLength) << row.name;
        EXPECT_EQ (access().getReaderRequests(), 0) << row.name;
    }

    // Bound without a document controller at all.
    {
        TearDown();
        AudioPluginAudioProcessor unbound;
        // Binding to no controller succeeds, and a capture afterwards must do nothing.
        ASSERT_TRUE (unbound.bindToARA (nullptr));
        unbound.recordBufferLen = 100;
        unbound.doExperimentalAraShit();
        drainMessages();
        EXPECT_EQ (unbound.recordBufferLen.load(), 100);
        EXPECT_EQ (unbound.recordBuffer.getNumChannels(), 2);
    }
}

//==============================================================================
TEST_F (AraCaptureTest, ARequestWhileCapturingOnlyResetsTheLengthAndTheRunStoresItAgain)
{
    makeHost();
    auto* modification = source (4.0);
    document->addRegion (modification, { 0.0, 4.0 });

    // The host calls back into the plug-in in the middle of its read: the user pressed Capture again.
    int reentries = 0;
    // The callback runs inside the outer capture's read, so the nested request sees the guard set.
    // The only thing it does is clear the length.
    access().setDuringRead (modification->getAudioSource()->getHostRef(), [this, &reentries] (juce::int64)
    {
        ++reentries;
        // The nested request still sends one statusChanged, which is why the expected calls begin
        // with two statusChanged entries.
        processor().doExperimentalAraShit();
        EXPECT_EQ (processor().araLenSecs.load(), 0.0);
    });

    capture();
    EXPECT_EQ (reentries, 1);
    // One read in total: the outer one. The nested request added none.
    EXPECT_EQ (access().getReads().size(), 1u) << "the request inside the read captured nothing";
    EXPECT_DOUBLE_EQ (processor().araLenSecs.load(), 4.0);
    expectTake (slice (0.0, 4.0));
    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::statusChanged, Call::statusChanged, Call::captureRefreshed,
                                                 Call::processAvailabilityChanged, Call::statusChanged }));

    // Every way out clears the guard: after a refusal the next capture runs.
    access().setDuringRead (modification->getAudioSource()->getHostRef(), {});
    // 200 quarter notes is 100 s, over the limit. If the guard stayed set after this refusal, the
    // next capture would not run.
    bound->getPlayHead().setPosition (loopAt (0.0, 200.0, true));
    capture();
    EXPECT_EQ (processor().statusMessage, selectionTooLong);

    bound->getPlayHead().setPosition (loopAt (2.0, 4.0, true));
    capture();
    // 2 to 4 quarter notes is 1 s to 2 s, so this take is source samples 8000 to 15999.
    expectTake (slice (1.0, 1.0));
}

TEST_F (AraCaptureTest, WhileAnUploadRunsACaptureChangesNothing)
{
    for (const auto host : { juce::PluginHostType::UnknownHost, juce::PluginHostType::AppleLogic })
    {
        const std::string context = host == juce::PluginHostType::AppleLogic ? "Logic" : "elsewhere";
        TearDown();
        hooks.calls.clear();
        makeHost (host);
        document->addRegion (source (4.0), { 0.0, 4.0 });
        // Markers that a blocked capture must not overwrite: the length and, through makeHost, the
        // status text.
        processor().araLenSecs = 3.5;
        processor().isProcessing = true;
        juce::AudioBuffer<float> block (2, 512);

        if (host == juce::PluginHostType::AppleLogic)
        {
            // The press only asks; the trigger comes with the next playing block and finds the
            // upload running. The request is spent: the user asks again after the upload.
            processor().araCaptureRequested = true;
            // The block is playing, so it would use the request. With the upload running, the
            // request is dropped without capturing.
            bound->runBlock (block, playingAt (0, hostRate));
            drainMessages();
            EXPECT_FALSE (processor().araCaptureRequested.load()) << context;
        }
        else
        {
            capture();
        }

        SCOPED_TRACE (context);
        expectPreviousTake();
        EXPECT_EQ (processor().araLenSecs.load(), 3.5);
        EXPECT_EQ (processor().statusMessage, "earlier status");
        EXPECT_TRUE (access().getReads().empty());

        // Without a new request, the end of the upload brings no capture either.
        processor().isProcessing = false;
        // A playing block after the upload ends. Since the request is already used up, nothing is
        // captured.
        bound->runBlock (block, playingAt (512, hostRate));
        drainMessages();
        expectPreviousTake();
    }
}

TEST_F (AraCaptureTest, InLogicThePressAsksAndTheNextPlayingBlockCaptures)
{
    makeHost (juce::PluginHostType::AppleLogic);
    processor().editorRef = nullptr; // the playback start is no part of the capture
    document->addRegion (source (10.0), { 0.0, 10.0 });
    processor().araCaptureRequested = true;

    // A stopped block does nothing with the request.
    juce::AudioBuffer<float> block (2, 512);
    // The third argument false makes the block stopped, so the request stays pending and the
    // seeded length of 100 is unchanged.
    bound->runBlock (block, withLoop (playingAt (0, hostRate, false), 4.0, 8.0, true));
    drainMessages();
    EXPECT_TRUE (processor().araCaptureRequested.load());
    EXPECT_EQ (processor().recordBufferLen.load(), 100);

    // Playing with a loop the message thread cannot see later: the stored loop is the range.
    bound->runBlock (block, withLoop (playingAt (0, hostRate), 4.0, 8.0, true));
    bound->getPlayHead().setPosition (playingAt (512, hostRate));
    processor().editorRef = &hooks;
    // The capture runs asynchronously, so the test waits for the seeded length of 100 to change
    // instead of draining messages once.
    EXPECT_TRUE (runMessagesUntil ([this] { return processor().recordBufferLen.load() != 100; }));
    drainMessages();

    EXPECT_FALSE (processor().araCaptureRequested.load());
    // The play head now shows no loop, so the range can only come from the loop stored by the
    // playing block: 2 s for 2 s.
    expectTake (slice (2.0, 2.0));
    EXPECT_EQ (hooks.calls, (std::vector<Call> { Call::statusChanged, Call::captureRefreshed,
                                                 Call::processAvailabilityChanged, Call::statusChanged }));
}
