// Saving and restoring the instance's state: the XML tree, its positions and the reload of both
// take files.

#include "support/TestSupport.h"

#include "support/AllocationCounter.h"
#include "AudioTestFiles.h"
#include "editor/widgets/AudioVisualizerComponent.h"
#include "processor/Parameters.h"

#include <algorithm>
#include <array>
#include <thread>

using namespace yelt::test;
using PositionInfo = juce::AudioPlayHead::PositionInfo;

namespace
{
    juce::MemoryBlock saveState (AudioPluginAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (AudioPluginAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    std::unique_ptr<juce::XmlElement> stateXml (AudioPluginAudioProcessor& processor)
    {
        const auto block = saveState (processor);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    juce::StringArray attributeNames (const juce::XmlElement& element)
    {
        juce::StringArray names;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            names.add (element.getAttributeName (i));

        return names;
    }

    PositionInfo fullPosition (juce::int64 samples)
    {
        PositionInfo pos;
        pos.setBpm (93.25);
        pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        pos.setTimeInSamples (samples);
        pos.setTimeInSeconds (1234.56789012345); // the framework writes doubles with 15 digits
        pos.setEditOriginTime (-0.125);
        pos.setPpqPosition (1929.0000000001);
        pos.setPpqPositionOfLastBarStart (1928.5);
        pos.setLoopPoints (juce::AudioPlayHead::LoopPoints { 16.0, 32.75 });
        pos.setIsPlaying (true);
        pos.setIsRecording (true);
        pos.setIsLooping (true);
        return pos;
    }

    float timing (AudioPluginAudioProcessor& processor)
    {
        return processor.parameterState.getRawParameterValue (yelt::parameters::timingId)->load();
    }
}

//==============================================================================
TEST (SavedState, EveryPositionFieldSurvivesARoundTrip)
{
    AudioPluginAudioProcessor original;
    const auto start = fullPosition (123'456'789'012'345);
    const auto end = fullPosition (-42);
    original.setTakePositions (start, end);

    AudioPluginAudioProcessor restored;
    restore (restored, saveState (original));

    ASSERT_TRUE (restored.getStartPos().hasValue());
    ASSERT_TRUE (restored.getEndPos().hasValue());
    EXPECT_EQ (*restored.getStartPos(), start);
    EXPECT_EQ (*restored.getEndPos(), end);
}

TEST (SavedState, APositionLackingFieldsComesBackWithEveryFieldPresentAtItsDefault)
{
    PositionInfo sparse;
    sparse.setTimeInSamples (96000);
    sparse.setFrameRate (juce::AudioPlayHead::fps25);   // not saved
    sparse.setBarCount (12);                            // not saved

    juce::ValueTree tree ("startPos");
    AudioPluginAudioProcessor::writePositionToTree (sparse, tree);

    // Written in this order, defaults standing in for what the host did not report.
    const auto xml = tree.createXml();
    EXPECT_EQ (attributeNames (*xml),
               juce::StringArray ({ "bpm", "timeSigNumerator", "timeSigDenominator", "timeInSamples", "timeInSeconds",
                                    "editOriginTime", "ppqPosition", "ppqPositionOfLastBarStart", "ppqLoopStart",
                                    "ppqLoopEnd", "isPlaying", "isRecording", "isLooping" }));

    PositionInfo expected;
    expected.setBpm (120.0);
    expected.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    expected.setTimeInSamples (96000);
    expected.setTimeInSeconds (0.0);
    expected.setEditOriginTime (0.0);
    expected.setPpqPosition (0.0);
    expected.setPpqPositionOfLastBarStart (0.0);
    expected.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, 0.0 });

    EXPECT_EQ (AudioPluginAudioProcessor::readPositionFromTree (juce::ValueTree::fromXml (*xml)), expected);

    // Reading a child that holds only "bpm": the rest take their read defaults, present.
    juce::ValueTree bpmOnly ("startPos");
    bpmOnly.setProperty ("bpm", "100", nullptr);
    auto expectedBpmOnly = expected;
    expectedBpmOnly.setBpm (100.0);
    expectedBpmOnly.setTimeInSamples (0);
    EXPECT_EQ (AudioPluginAudioProcessor::readPositionFromTree (bpmOnly), expectedBpmOnly);
}

TEST (SavedState, RootAttributesKeepTheirOrder)
{
    AudioPluginAudioProcessor fresh;
    fresh.setVoiceChoice ("Alto", 3);

    const auto xml = stateXml (fresh);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("savedParams"));
    EXPECT_EQ (attributeNames (*xml),
               juce::StringArray ({ "userRecordingFilePath", "processedRecordingFilePath", "voice", "cps" }));
    EXPECT_EQ (xml->getChildByName ("startPos"), nullptr) << "no take, no positions";
    EXPECT_EQ (xml->getChildByName ("endPos"), nullptr);

    // After a restore the restored order holds, and attributes the plug-in does not know stay.
    AudioPluginAudioProcessor restored;
    restore (restored, makeStateBlock (R"(<savedParams cps="5" future="x" voice="Bass" processedRecordingFilePath="" userRecordingFilePath=""/>)"));
    EXPECT_EQ (restored.getVoiceChoice().voice, "Bass");
    EXPECT_EQ (restored.getVoiceChoice().cps, 5);

    const auto again = stateXml (restored);
    EXPECT_EQ (attributeNames (*again),
               juce::StringArray ({ "cps", "future", "voice", "processedRecordingFilePath", "userRecordingFilePath" }));
}

TEST (SavedState, ParametersAndTextsComeBack)
{
    AudioPluginAudioProcessor original;
    auto* timingParameter = original.parameterState.getParameter (yelt::parameters::timingId);
    timingParameter->setValueNotifyingHost (timingParameter->convertTo0to1 (12.5f));
    original.setVoiceChoice ("Mezzo Soprano", 17);
    original.userRecordingFilePath = "/nowhere/take.wav";
    original.processedRecordingFilePath = "/nowhere/result.wav";

    AudioPluginAudioProcessor restored;
    restore (restored, saveState (original));

    EXPECT_FLOAT_EQ (timing (restored), 12.5f);
    EXPECT_EQ (restored.getVoiceChoice().voice, "Mezzo Soprano");
    EXPECT_EQ (restored.getVoiceChoice().cps, 17);
    EXPECT_EQ (restored.userRecordingFilePath, "/nowhere/take.wav");
    EXPECT_EQ (restored.processedRecordingFilePath, "/nowhere/result.wav");
}

TEST (SavedState, ARestoredVoiceIsCheckedAsAChosenOneIs)
{
    // The name goes into the upload's metadata and the result files' names; a host's project
    // may hold anything.
    struct Row
    {
        const char* what;
        juce::String voice;
        juce::String cps;
        juce::String restoredVoice;
        int restoredCps;
    };

    const auto longest = juce::String::repeatedString ("a", yelt::VoiceChoice::maxNameLength);
    const juce::String tab = juce::String::charToString (0x09), escape = juce::String::charToString (0x1b);

    const Row rows[] = {
        { "a plain voice", "Mezzo Soprano", "17", "Mezzo Soprano", 17 },
        { "the longest name", longest, "2", longest, 2 },
        { "the highest rate", "Warm", "1000000", "Warm", 1'000'000 },
        { "the lowest rate", "Warm", "0", "Warm", 0 },
        { "a line feed", "My\nVoice", "3", "", 0 },
        { "a tab", "My" + tab + "Voice", "3", "", 0 },
        { "an escape", "a" + escape + "[2Jb", "3", "", 0 },
        { "a DEL", "a" + juce::String::charToString (0x7f), "3", "", 0 },
        { "a C1 control", "a" + juce::String::charToString (0x85), "3", "", 0 },
        { "a name too long", longest + "a", "3", "", 0 },
        { "a negative rate", "Warm", "-5", "Warm", 0 },
        { "the lowest int", "Warm", "-2147483648", "Warm", 0 },
        { "a rate too high", "Warm", "1000001", "Warm", 1'000'000 },
        { "a rate past int", "Warm", "99999999999999", "Warm", 1'000'000 },
    };

    for (const auto& row : rows)
    {
        juce::XmlElement state ("savedParams");
        state.setAttribute ("voice", row.voice);
        state.setAttribute ("cps", row.cps);

        AudioPluginAudioProcessor processor;
        processor.setVoiceChoice ("Kept", 7);
        restore (processor, makeStateBlock (state));

        EXPECT_EQ (processor.getVoiceChoice().voice, row.restoredVoice) << row.what;
        EXPECT_EQ (processor.getVoiceChoice().cps, row.restoredCps) << row.what;

        const auto saved = stateXml (processor);
        EXPECT_EQ (saved->getStringAttribute ("voice"), row.restoredVoice) << row.what << ": what the next save writes";
    }
}

TEST (SavedState, MalformedBlocksRestoreNothing)
{
    auto withHeader = [] (const char* magic, juce::uint32 length, const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.write (magic, 4);
        out.writeInt ((int) length);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    const juce::String valid = R"(<savedParams voice="Intruder" cps="99"><startPos bpm="60"/></savedParams>)";
    const auto validLength = (juce::uint32) valid.getNumBytesAsUTF8();
    // Deep enough to overflow the stack in the framework's recursive XML parser.
    const auto deep = "<savedParams voice=\"Deep\">" + juce::String::repeatedString ("<a>", 100000)
                      + juce::String::repeatedString ("</a>", 100000) + "</savedParams>";

    // The same depth hidden behind "/>" inside an attribute value, which closes nothing.
    const auto deepBehindValues = "<savedParams voice=\"" + juce::String::repeatedString ("/>", 100000) + "\">"
                                  + juce::String::repeatedString ("<a>", 100000)
                                  + juce::String::repeatedString ("</a>", 100000) + "</savedParams>";

    struct Case { const char* what; juce::MemoryBlock block; };

    for (const auto& c : { Case { "empty", {} },
                           Case { "eight bytes", juce::MemoryBlock ("VC2!\x05\x00\x00\x00", 8) },
                           Case { "wrong magic", withHeader ("VC3!", validLength, valid) },
                           Case { "length 0", withHeader ("VC2!", 0, valid) },
                           Case { "length with the top bit set", withHeader ("VC2!", 0x80000000u | validLength, valid) },
                           Case { "not XML", withHeader ("VC2!", 12, "voice=Intrud") },
                           Case { "wrong root", makeStateBlock (R"(<YeltParameters voice="Intruder" cps="99"/>)") },
                           Case { "the root in another case", makeStateBlock (R"(<SAVEDPARAMS voice="Intruder" cps="99"><startPos bpm="60"/></SAVEDPARAMS>)") },
                           Case { "nested too deeply", makeStateBlock (deep) },
                           Case { "nested too deeply behind quoted closers", makeStateBlock (deepBehindValues) },
                           Case { "broken UTF-8", makeStateBlock (juce::MemoryBlock ("<savedParams voice=\"Intruder\">\xf4", 31)) },
                           Case { "a document type", makeStateBlock (R"(<!DOCTYPE savedParams [<!ENTITY a "&a;">]><savedParams voice="&a;"/>)") } })
    {
        AudioPluginAudioProcessor processor;
        processor.setVoiceChoice ("Kept", 7);
        processor.setTakePositions (fullPosition (1), std::nullopt);

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (processor.getVoiceChoice().voice, "Kept") << c.what;
        EXPECT_EQ (processor.getVoiceChoice().cps, 7) << c.what;
        EXPECT_EQ (*processor.getStartPos(), fullPosition (1)) << c.what;
        EXPECT_FALSE (processor.parameterState.state.getChildWithName ("startPos").isValid()) << c.what;
        EXPECT_EQ (stateXml (processor)->getTagName(), "savedParams") << c.what << ": what the next save writes";
    }

    AudioPluginAudioProcessor processor;
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.toRawUTF8(), -1);
    EXPECT_EQ (processor.getVoiceChoice().voice, "");
}

TEST (SavedState, MissingValuesGiveTheirDefaultsAndPositionsWithoutTempoAreIgnored)
{
    AudioPluginAudioProcessor processor;
    processor.setVoiceChoice ({}, 7);
    processor.userRecordingFilePath = "/old/take.wav";
    processor.setTakePositions (fullPosition (1), fullPosition (2));

    restore (processor, makeStateBlock (R"(<savedParams voice="Tenor"><startPos timeInSamples="5"/><endPos bpm="90"/></savedParams>)"));

    EXPECT_EQ (processor.getVoiceChoice().voice, "Tenor");
    EXPECT_EQ (processor.getVoiceChoice().cps, 0) << "voice without cps";
    EXPECT_EQ (processor.userRecordingFilePath, "");
    EXPECT_EQ (*processor.getStartPos(), fullPosition (1)) << "a position without bpm keeps the old one";
    EXPECT_EQ (processor.getEndPos()->getBpm().orFallback (0.0), 90.0);
}

TEST (SavedState, OutOfRangeNumbersSaturate)
{
    juce::ValueTree tree ("endPos");
    tree.setProperty ("bpm", "1", nullptr);
    tree.setProperty ("timeInSamples", "-9223372036854775808", nullptr);
    tree.setProperty ("timeSigNumerator", "99999999999999999999999", nullptr);
    tree.setProperty ("timeSigDenominator", "-2147483648", nullptr);

    const auto pos = AudioPluginAudioProcessor::readPositionFromTree (tree);
    EXPECT_EQ (*pos.getTimeInSamples(), std::numeric_limits<juce::int64>::min());
    EXPECT_EQ (pos.getTimeSignature()->numerator, std::numeric_limits<int>::max());
    EXPECT_EQ (pos.getTimeSignature()->denominator, std::numeric_limits<int>::min());
}

TEST (SavedState, SavingAfterARestoreKeepsARestoredPositionThatWasNotReplaced)
{
    AudioPluginAudioProcessor original;
    original.setTakePositions (fullPosition (100), fullPosition (200));

    AudioPluginAudioProcessor restored;
    restore (restored, saveState (original));
    restored.enableRecording (true);   // empties both positions
    restored.enableRecording (false);

    const auto xml = stateXml (restored);
    ASSERT_NE (xml->getChildByName ("startPos"), nullptr);
    EXPECT_EQ (xml->getChildByName ("startPos")->getStringAttribute ("timeInSamples"), "100");
}

//==============================================================================
class StateReload : public ::testing::Test
{
protected:
    StateReload()
    {
        takeFile = home.getHome().getChildFile ("take.wav");
        resultFile = home.getHome().getChildFile ("result.wav");
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.recordBuffer.clear();
        juce::FloatVectorOperations::fill (processor.recordBuffer.getWritePointer (1), 0.25f, 100);
    }

    void restorePaths (const juce::String& takePath, const juce::String& resultPath)
    {
        auto xml = juce::XmlElement ("savedParams");
        xml.setAttribute ("userRecordingFilePath", takePath);
        xml.setAttribute ("processedRecordingFilePath", resultPath);
        xml.setAttribute ("voice", "Alto");
        xml.setAttribute ("cps", 2);
        restore (processor, makeStateBlock (xml));
    }

    void restoreFiles() { restorePaths (takeFile.getFullPathName(), resultFile.getFullPathName()); }

    void setAges (juce::int64 takeAgeSeconds, juce::int64 resultAgeSeconds)
    {
        const auto now = juce::Time::getCurrentTime();
        takeFile.setLastModificationTime (now - juce::RelativeTime::seconds ((double) takeAgeSeconds));
        resultFile.setLastModificationTime (now - juce::RelativeTime::seconds ((double) resultAgeSeconds));
    }

    std::vector<float> recorded (int count) const
    {
        const auto* samples = processor.recordBuffer.getReadPointer (0);
        return { samples, samples + count };
    }

    std::vector<float> converted() const
    {
        if (processor.postCloudInputBuffer.getNumChannels() == 0)
            return {};

        const auto* samples = processor.postCloudInputBuffer.getReadPointer (0);
        return { samples, samples + processor.postCloudInputBuffer.getNumSamples() };
    }

    ScopedTemporaryHome home;
    AudioPluginAudioProcessor processor;
    juce::File takeFile, resultFile;
    const std::vector<float> take = pcm16Ramp (48000, 5, 3);       // 1 s at 48 kHz
    const std::vector<float> result = pcm16Ramp (72000, -9000, 7); // 1.5 s
};

//==============================================================================
// Which take comes back, and which one plays, from what the saved state's two files are: which
// exist, their ages, and what the instance held before the reload.
namespace
{
struct ReloadRow
{
    const char* name;

    enum class Before
    {
        nothing,
        convertedTakeInstalled, // a converted take installed and playing
        projectWithItsResult    // an earlier project's take and its newer result, restored
    };

    enum class Result
    {
        notNamed,               // the state names no converted take
        missing,                // named, but no file there
        olderThanTheTake,
        newerThanTheTake
    };

    Before before;
    int takeChannels;
    int takeFrames, takeRampStart, takeRampStep; // channel 0 of the take file (pcm16Ramp at 48 kHz)
    Result result;

    // What the reload must give: the converted take loaded and active (prevProc, muteProcessed),
    // else neither; the length in seconds of the active take.
    bool convertedTakeActive;
    double lenSecs;
    // The paths a save writes next, where the row decides them.
    bool savesTheTakeAlone;
};

using Before = ReloadRow::Before;
using Result = ReloadRow::Result;

const ReloadRow reloadRows[] {
    { "CapturedTakeOnly",
      Before::nothing, 2, 48000, 5, 3, Result::notNamed, false, 1.0, false },
    { "BothTakesWithTheConvertedOneNewer",
      Before::nothing, 1, 48000, 5, 3, Result::newerThanTheTake, true, 1.5, false },
    // The result is an earlier take's conversion: loaded, it would play over this take. Neither it
    // nor a converted take held from before stays; the result file stays where it is.
    { "BothTakesWithTheCapturedOneNewer",
      Before::convertedTakeInstalled, 1, 48000, 5, 3, Result::olderThanTheTake, false, 1.0, true },
    // The project before held a take and its result; this one a take alone.
    { "ACapturedTakeWithoutItsResultDropsTheConvertedTakeHeldBefore",
      Before::projectWithItsResult, 1, 24000, 1, 2, Result::notNamed, false, 0.5, false },
    { "ConvertedFileMissing",
      Before::nothing, 1, 48000, 5, 3, Result::missing, false, 1.0, false },
};

std::string nameOf (const ::testing::TestParamInfo<ReloadRow>& row) { return row.param.name; }
} // namespace

class StateReloadFiles : public StateReload,
                         public ::testing::WithParamInterface<ReloadRow>
{
};

TEST_P (StateReloadFiles, BringBackTheActiveTake)
{
    const auto& row = GetParam();

    if (row.before == Before::convertedTakeInstalled)
    {
        juce::AudioBuffer<float> held (1, 1000);
        held.clear();
        processor.installConvertedTake (held, 48000.0);
        processor.prevProc = true;
        processor.muteProcessed = true;
    }
    else if (row.before == Before::projectWithItsResult)
    {
        const auto earlierTake = home.getHome().getChildFile ("earlier-take.wav");
        ASSERT_TRUE (writeWavFile (earlierTake, { take }, 48000.0));
        ASSERT_TRUE (writeWavFile (resultFile, { result }, 48000.0));
        earlierTake.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (60.0));
        resultFile.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (10.0));
        restorePaths (earlierTake.getFullPathName(), resultFile.getFullPathName());
        ASSERT_EQ (converted(), result);
    }

    const auto rowTake = pcm16Ramp (row.takeFrames, row.takeRampStart, row.takeRampStep);
    std::vector<std::vector<float>> takeChannels { rowTake };

    if (row.takeChannels == 2)
        takeChannels.push_back (pcm16Ramp (row.takeFrames, 1, 1));

    ASSERT_TRUE (writeWavFile (takeFile, takeChannels, 48000.0));

    if (row.result == Result::olderThanTheTake || row.result == Result::newerThanTheTake)
    {
        ASSERT_TRUE (writeWavFile (resultFile, { result }, 48000.0));
        const auto resultIsNewer = row.result == Result::newerThanTheTake;
        setAges (resultIsNewer ? 60 : 10, resultIsNewer ? 10 : 60);
    }

    restorePaths (takeFile.getFullPathName(), row.result == Result::notNamed ? juce::String() : resultFile.getFullPathName());

    EXPECT_EQ (processor.recordBufferLen.load(), row.takeFrames);
    EXPECT_EQ (recorded (row.takeFrames), rowTake) << "channel 0 of the file";
    EXPECT_EQ (processor.recordBuffer.getSample (1, 0), 0.25f) << "the second capture channel is not touched";
    EXPECT_DOUBLE_EQ (processor.lenSecs.load(), row.lenSecs);
    EXPECT_EQ (processor.prevProc.load(), row.convertedTakeActive);
    EXPECT_EQ (processor.muteProcessed.load(), row.convertedTakeActive);

    if (row.convertedTakeActive)
        EXPECT_EQ (converted(), result);
    else
        EXPECT_TRUE (converted().empty()) << "nothing plays over the take";

    if (row.savesTheTakeAlone)
    {
        // The state names the take alone from now on; the result file stays where it is.
        const auto saved = stateXml (processor);
        EXPECT_EQ (saved->getStringAttribute ("userRecordingFilePath"), takeFile.getFullPathName());
        EXPECT_EQ (saved->getStringAttribute ("processedRecordingFilePath"), "");
        EXPECT_TRUE (resultFile.existsAsFile());
    }
}

INSTANTIATE_TEST_SUITE_P (StateReload, StateReloadFiles, ::testing::ValuesIn (reloadRows), nameOf);

TEST_F (StateReload, FilesThatAreNotUsableTakesAreSkipped)
{
    const auto folder = home.getHome().getChildFile ("folder.wav");
    folder.createDirectory();
    const auto text = home.getHome().getChildFile ("text.wav");
    text.replaceWithText ("this is not audio");
    const auto empty = home.getHome().getChildFile ("empty.wav");
    ASSERT_TRUE (writeWavFile (empty, { {} }, 48000.0));

    // A WAV whose header announces far more samples than the file holds.
    const auto truncated = home.getHome().getChildFile ("truncated.wav");
    ASSERT_TRUE (writeWavFile (truncated, { take }, 48000.0));
    juce::MemoryBlock bytes;
    truncated.loadFileAsData (bytes);
    bytes.setSize (bytes.getSize() / 2);
    truncated.replaceWithData (bytes.getData(), bytes.getSize());

    // A compressed file announces its length in a few header bytes that its size cannot confirm;
    // take files are always our own WAV files.
    const auto compressed = home.getHome().getChildFile ("take.flac");
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (compressed),
                                                                               48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { take.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) take.size()));
    }

    for (const auto& path : { text.getFullPathName(), folder.getFullPathName(), empty.getFullPathName(),
                              truncated.getFullPathName(), compressed.getFullPathName(),
                              juce::String ("relative/take.wav"), juce::String ("/dev/zero") })
    {
        processor.recordBufferLen = 3;
        processor.lenSecs = 9.0;
        restorePaths (path, path);

        EXPECT_EQ (processor.recordBufferLen.load(), 3) << path;
        EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), 0) << path;
        EXPECT_EQ (processor.lenSecs.load(), 9.0) << path;
        EXPECT_FALSE (processor.prevProc.load()) << path;
    }
}

TEST_F (StateReload, BoundToAraTheLengthGoesToTheAraField)
{
    ASSERT_TRUE (processor.bindToARA (nullptr));
    ASSERT_TRUE (writeWavFile (takeFile, { take }, 48000.0));
    ASSERT_TRUE (writeWavFile (resultFile, { result }, 48000.0));
    setAges (60, 10);
    restoreFiles();

    EXPECT_DOUBLE_EQ (processor.araLenSecs.load(), 1.5);
    EXPECT_EQ (processor.lenSecs.load(), 0.0);
}

TEST_F (StateReload, BeforeTheHostGivesARateTheFilesOwnRateCounts)
{
    AudioPluginAudioProcessor unprepared;
    ASSERT_EQ (unprepared.getSampleRate(), 0.0);
    ASSERT_TRUE (writeWavFile (takeFile, { pcm16Ramp (22050, 0, 1) }, 44100.0));
    ASSERT_TRUE (writeWavFile (resultFile, { pcm16Ramp (11025, 0, 1) }, 44100.0));

    auto xml = juce::XmlElement ("savedParams");
    xml.setAttribute ("userRecordingFilePath", takeFile.getFullPathName());
    restore (unprepared, makeStateBlock (xml));
    EXPECT_DOUBLE_EQ (unprepared.lenSecs.load(), 0.5);

    setAges (60, 10);
    xml.setAttribute ("processedRecordingFilePath", resultFile.getFullPathName());
    restore (unprepared, makeStateBlock (xml));
    EXPECT_DOUBLE_EQ (unprepared.lenSecs.load(), 0.25);
}

TEST_F (StateReload, ACapturedTakeLongerThanTheBufferIsCut)
{
    // After an ARA capture the buffer is one channel of exactly that take's length.
    processor.recordBuffer.setSize (1, 1000);
    processor.recordBuffer.clear();
    ASSERT_TRUE (writeWavFile (takeFile, { take }, 48000.0));

    restorePaths (takeFile.getFullPathName(), "");

    EXPECT_EQ (processor.recordBufferLen.load(), 1000);
    EXPECT_EQ (recorded (1000), std::vector<float> (take.begin(), take.begin() + 1000));
    EXPECT_EQ (processor.recordBuffer.getNumSamples(), 1000);

    // Brought to a higher rate, the take still ends where the buffer does; its length is what
    // was kept.
    AudioPluginAudioProcessor faster;
    faster.prepareToPlay (96000.0, 512);
    faster.recordBuffer.setSize (1, 1000);
    restore (faster, saveState (processor));

    EXPECT_EQ (faster.recordBufferLen.load(), 1000);
    EXPECT_EQ (faster.recordBuffer.getNumSamples(), 1000);
    EXPECT_DOUBLE_EQ (faster.lenSecs.load(), 1000.0 / 96000.0);
}

TEST_F (StateReload, AConvertedTakeLongerThanTenMinutesIsSkipped)
{
    AudioPluginAudioProcessor unprepared;

    // 601 s at the lowest rate a take file may have.
    ASSERT_TRUE (writeWavFile (resultFile, { std::vector<float> (601'000, 0.0f) }, 1000.0));
    auto xml = juce::XmlElement ("savedParams");
    xml.setAttribute ("processedRecordingFilePath", resultFile.getFullPathName());
    restore (unprepared, makeStateBlock (xml));

    EXPECT_EQ (unprepared.postCloudInputBuffer.getNumSamples(), 0);
    EXPECT_FALSE (unprepared.prevProc.load());

    // 599 s is accepted.
    ASSERT_TRUE (writeWavFile (resultFile, { std::vector<float> (599'000, 0.0f) }, 1000.0));
    restore (unprepared, makeStateBlock (xml));
    EXPECT_EQ (unprepared.postCloudInputBuffer.getNumSamples(), 599'000);

    // The bound is in seconds at the file's own rate, whatever the session's: 601 s are not
    // accepted at another rate either, and 599 s become 599 s at that rate.
    AudioPluginAudioProcessor prepared;
    prepared.prepareToPlay (4000.0, 512);
    restore (prepared, makeStateBlock (xml));
    EXPECT_EQ (prepared.postCloudInputBuffer.getNumSamples(), 4 * 599'000);

    ASSERT_TRUE (writeWavFile (resultFile, { std::vector<float> (601'000, 0.0f) }, 1000.0));
    prepared.clearProcessedBuffer();
    restore (prepared, makeStateBlock (xml));
    EXPECT_EQ (prepared.postCloudInputBuffer.getNumSamples(), 0);
}

TEST_F (StateReload, AHeaderAnnouncingAHugeTakeAllocatesNothingForIt)
{
    ASSERT_TRUE (LargestAllocationProbe::isInstalled());

    // A valid WAV header claiming 2^30 frames, followed by a few bytes of data.
    juce::MemoryOutputStream wav;
    const auto dataBytes = (juce::uint32) 1u << 31;
    wav.write ("RIFF", 4); wav.writeInt ((int) (dataBytes + 36u));
    wav.write ("WAVEfmt ", 8); wav.writeInt (16);
    wav.writeShort (1); wav.writeShort (1); wav.writeInt (48000); wav.writeInt (96000);
    wav.writeShort (2); wav.writeShort (16);
    wav.write ("data", 4); wav.writeInt ((int) dataBytes);
    wav.writeRepeatedByte (0, 4096);
    ASSERT_TRUE (takeFile.replaceWithData (wav.getData(), wav.getDataSize()));
    ASSERT_TRUE (resultFile.replaceWithData (wav.getData(), wav.getDataSize()));

    // At the file's rate and at another one (where the reload converts what it reads).
    for (const auto sessionRate : { 48000.0, 44100.0 })
    {
        processor.setRateAndBufferSizeDetails (sessionRate, 512);
        LargestAllocationProbe probe;
        restoreFiles();
        EXPECT_LT (probe.getLargest(), (size_t) 1 << 20) << sessionRate;
    }

    EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), 0);
}

//==============================================================================
TEST (SavedStateThreads, StateCallsWhileTheAudioThreadRecords)
{
    // Run under ThreadSanitizer: the positions must never be touched by both threads at once.
    AudioPluginAudioProcessor processor;
    FakePlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, 256);
    processor.enableRecording (true);

    AudioPluginAudioProcessor source;
    source.setTakePositions (fullPosition (1), fullPosition (2));
    const auto block = saveState (source);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (juce::int64 i = 0; ! stop && i < 4000; ++i)
        {
            // A new take every 50 blocks, so the start position is written again and again too.
            if (i % 50 == 0)
            {
                processor.recordData = false;
                processor.recordArmed = true;
            }

            buffer.clear();
            playHead.position = playingAt (i * 256);
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (buffer, midi);
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        restore (processor, block);
        EXPECT_FALSE (saveState (processor).isEmpty());
    }

    stop = true;
    audio.join();
    drainMessages();
}

TEST (SavedStateThreads, AVoiceChosenWhileTheHostSavesOrLoadsIsSavedAndReadWithItsOwnRate)
{
    // Run under ThreadSanitizer too. A host may save or load the state on its own thread while
    // the voice library sets the voice and its rate on the message thread: each save holds, and
    // each reader sees, one of the pairs that were set, never one voice with another's rate.
    AudioPluginAudioProcessor processor;
    const std::array<AudioPluginAudioProcessor::VoiceChoice, 2> pairs { { { "Alto", 3 }, { "Bass Voice", 5 } } };
    const auto isOnePair = [&] (const juce::String& voice, int cps)
    {
        return std::any_of (pairs.begin(), pairs.end(), [&] (const auto& p) { return p.voice == voice && p.cps == cps; });
    };

    AudioPluginAudioProcessor source;
    source.setVoiceChoice (pairs[1].voice, pairs[1].cps);
    const auto bassState = saveState (source);

    processor.setVoiceChoice (pairs[0].voice, pairs[0].cps);
    std::atomic<int> tornSaves { 0 };
    std::thread host ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            if (i % 3 == 0)
            {
                restore (processor, bassState);
                continue;
            }

            const auto xml = stateXml (processor);
            if (xml == nullptr || ! isOnePair (xml->getStringAttribute ("voice"), xml->getIntAttribute ("cps")))
                ++tornSaves;
        }
    });

    int tornReads = 0;

    for (int i = 0; i < 3000; ++i)
    {
        const auto& pair = pairs[(size_t) (i % 2)];
        processor.setVoiceChoice (pair.voice, pair.cps);
        const auto seen = processor.getVoiceChoice();
        tornReads += isOnePair (seen.voice, seen.cps) ? 0 : 1;
        [[maybe_unused]] const auto ready = processor.canStartProcessing();
    }

    host.join();
    EXPECT_EQ (tornSaves.load(), 0);
    EXPECT_EQ (tornReads, 0);
}

TEST (SavedStateThreads, AReloadOnTheHostsThreadAndTheWindowNeverMeetHalfWay)
{
    // Run under ThreadSanitizer. On Linux JUCE's LV2 and VST3 wrappers load the state on a thread of
    // their own, while the window draws the take, a take and a result are saved and the result is
    // offered for dragging on the message thread.
    ScopedTemporaryHome home;

    struct Project
    {
        juce::File take, result;
        int resultSamples = 0;
        juce::MemoryBlock state;
    };

    const auto makeProject = [&] (const juce::String& name, int takeSamples, int resultSamples)
    {
        Project project { home.getHome().getChildFile (name + "-take.wav"), home.getHome().getChildFile (name + "-result.wav"), resultSamples, {} };
        EXPECT_TRUE (writeWavFile (project.take, { pcm16Ramp (takeSamples, 1, 1) }, 48000.0));
        EXPECT_TRUE (writeWavFile (project.result, { pcm16Ramp (resultSamples, -1, -1) }, 48000.0));
        const auto now = juce::Time::getCurrentTime();
        project.take.setLastModificationTime (now - juce::RelativeTime::seconds (60.0));
        project.result.setLastModificationTime (now - juce::RelativeTime::seconds (10.0));

        juce::XmlElement xml ("savedParams");
        xml.setAttribute ("userRecordingFilePath", project.take.getFullPathName());
        xml.setAttribute ("processedRecordingFilePath", project.result.getFullPathName());
        xml.setAttribute ("voice", "Alto");
        xml.setAttribute ("cps", 2);
        project.state = makeStateBlock (xml);
        return project;
    };

    const auto first = makeProject ("first", 48000, 72000);
    const auto second = makeProject ("second", 24000, 12000);

    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.setVoiceChoice ("Alto", 2);
    restore (processor, first.state);

    AudioVisualizerComponent window (processor, {});
    window.setSize (400, 120);

    std::atomic<bool> hostDone { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 60; ++i)
            restore (processor, (i % 2 == 0 ? second : first).state);

        hostDone = true;
    });

    // What an upload hands over, under its own path each time it is saved.
    const auto converted = pcm16Ramp (4800, 7, 1);
    juce::AudioBuffer<float> convertedTake (1, (int) converted.size());
    convertedTake.copyFrom (0, 0, converted.data(), (int) converted.size());

    int rounds = 0, halfSeen = 0, unusableAddresses = 0;

    while (! hostDone || rounds < 3)
    {
        window.renderWaveformImage();
        processor.saveCapturedTake();

        const auto job = processor.installUploadResult (convertedTake, 48000.0, processor.captureGeneration.load());

        if (job.installed && job.file != juce::File() && writeWavFile (job.file, { converted }, 48000.0))
            processor.resultFileSaved (job.take, job.file.getFullPathName(), 48000.0);

        const auto address = window.resultFileDragAddress();
        unusableAddresses += address.isEmpty() || juce::URL (address).getLocalFile().existsAsFile() ? 0 : 1;

        {
            // Seen as one group: the converted take is the one its path names, and a reloaded
            // result's length is the take's length.
            const juce::ScopedLock lock (processor.getTakeStateLock());
            const auto path = processor.processedRecordingFilePath;
            const auto* project = path == first.result.getFullPathName()  ? &first
                                : path == second.result.getFullPathName() ? &second
                                                                          : nullptr;
            const auto expectedSamples = project != nullptr ? project->resultSamples : (int) converted.size();

            halfSeen += processor.postCloudInputBuffer.getNumSamples() == expectedSamples
                        && processor.prevProc.load() && processor.muteProcessed.load()
                        && (project == nullptr || juce::exactlyEqual (processor.lenSecs.load(), project->resultSamples / 48000.0))
                            ? 0 : 1;
        }

        ++rounds;
    }

    host.join();
    EXPECT_EQ (halfSeen, 0);
    EXPECT_EQ (unusableAddresses, 0);

    // The state saved right after a reload on the host's thread is the one loaded.
    juce::String savedTake, savedResult;
    std::thread ([&]
    {
        restore (processor, second.state);
        const auto xml = stateXml (processor);
        savedTake = xml->getStringAttribute ("userRecordingFilePath");
        savedResult = xml->getStringAttribute ("processedRecordingFilePath");
    }).join();

    EXPECT_EQ (savedTake, second.take.getFullPathName());
    EXPECT_EQ (savedResult, second.result.getFullPathName());
    drainMessages();
}

//==============================================================================
namespace
{
/** A project saved at one rate: a captured take of 1 s (a 300 Hz sine) and its converted take of
    1.5 s (a 500 Hz sine), recorded from 2.0 s on, both files at that rate.
*/
class ProjectAtARate
{
public:
    ProjectAtARate (const juce::File& folder, double rate) : fileRate (rate)
    {
        takeFile = folder.getChildFile ("take-" + juce::String ((int) rate) + ".wav");
        resultFile = folder.getChildFile ("result-" + juce::String ((int) rate) + ".wav");
        EXPECT_TRUE (writeWavFile (takeFile, { sine (300.0, 1.0, rate) }, rate));
        EXPECT_TRUE (writeWavFile (resultFile, { sine (500.0, 1.5, rate) }, rate));

        const auto now = juce::Time::getCurrentTime();
        takeFile.setLastModificationTime (now - juce::RelativeTime::seconds (60.0));
        resultFile.setLastModificationTime (now - juce::RelativeTime::seconds (10.0));

        // The positions are those of the files' session: the saver plays that session.
        AudioPluginAudioProcessor saver;
        saver.prepareToPlay (rate, 512);
        saver.userRecordingFilePath = takeFile.getFullPathName();
        saver.processedRecordingFilePath = resultFile.getFullPathName();
        saver.setTakePositions (playingAt ((juce::int64) (2.0 * rate), rate), playingAt ((juce::int64) (3.0 * rate) - 512, rate));
        saver.getStateInformation (state);
    }

    static std::vector<float> sine (double frequency, double seconds, double rate)
    {
        std::vector<float> samples ((size_t) std::llround (seconds * rate));

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / rate);

        return quantise16 (samples);
    }

    const double fileRate;
    juce::File takeFile, resultFile;
    juce::MemoryBlock state;
};

/** Largest distance from a 0.5 amplitude sine of that frequency at that rate, away from the ends
    (where the resampler's filter starts and stops).
*/
float distanceFromSine (const float* samples, int numSamples, double frequency, double rate)
{
    float worst = 0.0f;

    for (int i = 200; i < numSamples - 200; ++i)
        worst = juce::jmax (worst, std::abs (samples[i] - 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate)));

    return worst;
}

/** Plays one block of 64 samples of 1.0 at host sample `start`; returns the output. */
std::vector<float> playAt (AudioPluginAudioProcessor& processor, juce::int64 start, double rate)
{
    FakePlayHead playHead;
    playHead.position = playingAt (start, rate);
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> block (1, 64);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 64);
    juce::MidiBuffer midi;

    {
        const juce::ScopedLock lock (processor.getCallbackLock());
        processor.processBlock (block, midi);
    }

    processor.setPlayHead (nullptr);
    return { block.getReadPointer (0), block.getReadPointer (0) + 64 };
}

/** The converted take plays from the recorded position on, at its own speed, as its samples say. */
void expectPlaysWhereRecordedAtTheRightSpeed (AudioPluginAudioProcessor& processor, double rate)
{
    const auto start = (juce::int64) (2.0 * rate);
    const auto& converted = processor.postCloudInputBuffer;
    ASSERT_GT (converted.getNumSamples(), 100);

    // The block that straddles the start: input, then the first converted samples.
    const auto first = playAt (processor, start - 10, rate);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (first[(size_t) i], 1.0f) << "before the take, sample " << i;
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ (first[(size_t) i], converted.getSample (0, i - 10)) << "from the take's start, sample " << i;

    // Half a second in, the 500 Hz sine is where half a second of it should be.
    const auto middle = playAt (processor, start + (juce::int64) (0.5 * rate), rate);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (middle[(size_t) i], 0.5 * std::sin (juce::MathConstants<double>::twoPi * 500.0 * (0.5 * rate + i) / rate), 2.0e-3) << i;
}
} // namespace

TEST (StateReloadAcrossRates, TheConvertedTakeLandsOnItsPositionAtItsSpeedAndTheLengthsHold)
{
    // rateAtReload 0: the host gives its rate only after the project was restored. The end
    // position, 512 samples before 3 s at the files' rate, counted at the session's rate.
    struct Case { double fileRate, rateAtReload, rateAtPlay; juce::int64 endSamples; };
    const Case cases[] {
        { 44100.0, 44100.0, 44100.0, 131788 },
        { 44100.0, 48000.0, 48000.0, 143443 },
        { 48000.0, 44100.0, 44100.0, 131830 },
        { 96000.0, 48000.0, 48000.0, 143744 },
        { 44100.0, 0.0,     48000.0, 143443 },
        { 48000.0, 0.0,     48000.0, 143488 },
        { 44100.0, 44100.0, 96000.0, 286885 },  // the session's rate changes later, takes loaded
        { 48000.0, 96000.0, 44100.0, 131830 },
    };

    ScopedTemporaryHome home;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " Hz files, " + juce::String (c.rateAtReload) + " Hz at the reload, "
                      + juce::String (c.rateAtPlay) + " Hz at play");
        const ProjectAtARate project (home.getHome(), c.fileRate);
        const auto rate = c.rateAtPlay;

        AudioPluginAudioProcessor processor;
        if (c.rateAtReload > 0.0)
            processor.prepareToPlay (c.rateAtReload, 512);

        restore (processor, project.state);

        if (! juce::exactlyEqual (c.rateAtReload, rate))
            processor.prepareToPlay (rate, 512);

        // The lengths in seconds are the files' own.
        EXPECT_DOUBLE_EQ (processor.lenSecs.load(), 1.5);
        EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), (int) std::llround (1.5 * rate));
        EXPECT_EQ (processor.recordBufferLen.load(), (juce::int64) std::llround (1.0 * rate));
        EXPECT_EQ (processor.convertedTakeRate.load(), rate);
        EXPECT_EQ (processor.captureRate.load(), rate);

        // Both takes sound at their pitch at the session's rate.
        EXPECT_LT (distanceFromSine (processor.postCloudInputBuffer.getReadPointer (0), processor.postCloudInputBuffer.getNumSamples(), 500.0, rate), 2.0e-3f);
        EXPECT_LT (distanceFromSine (processor.recordBuffer.getReadPointer (0), (int) processor.recordBufferLen.load(), 300.0, rate), 2.0e-3f);

        // The positions count samples at the session's rate, their seconds unchanged.
        ASSERT_TRUE (processor.getStartPos().hasValue());
        EXPECT_EQ (*processor.getStartPos()->getTimeInSamples(), (juce::int64) (2.0 * rate));
        EXPECT_DOUBLE_EQ (*processor.getStartPos()->getTimeInSeconds(), 2.0);
        EXPECT_EQ (*processor.getEndPos()->getTimeInSamples(), c.endSamples);

        expectPlaysWhereRecordedAtTheRightSpeed (processor, rate);
    }
}

TEST (StateReloadAcrossRates, AProjectSavedAfterTheRateChangedReopensAligned)
{
    // Recorded at 44.1 kHz, the session moved to 48 kHz, the project saved and opened again: the
    // take files are still at 44.1 kHz, and the saved positions must say so.
    ScopedTemporaryHome home;
    const ProjectAtARate project (home.getHome(), 44100.0);

    AudioPluginAudioProcessor first;
    first.prepareToPlay (44100.0, 512);
    restore (first, project.state);
    first.prepareToPlay (48000.0, 512);

    juce::MemoryBlock saved;
    first.getStateInformation (saved);

    AudioPluginAudioProcessor reopened;
    reopened.prepareToPlay (48000.0, 512);
    restore (reopened, saved);

    EXPECT_EQ (*reopened.getStartPos()->getTimeInSamples(), 96000);
    expectPlaysWhereRecordedAtTheRightSpeed (reopened, 48000.0);
}

// Mute is saved with the parameters: a project saved with Mute on plays the input where its
// converted take lies, with no window ever opened, until Mute is turned off.
TEST (StateReloadMute, AProjectSavedWithMuteOnOpensMutedUntilMuteIsTurnedOff)
{
    ScopedTemporaryHome home;
    const ProjectAtARate project (home.getHome(), 48000.0);

    juce::MemoryBlock saved;
    {
        AudioPluginAudioProcessor first;
        first.prepareToPlay (48000.0, 512);
        restore (first, project.state);
        first.parameterState.getParameter (yelt::parameters::muteId)->setValueNotifyingHost (1.0f);
        first.getStateInformation (saved);
    }

    AudioPluginAudioProcessor reopened;
    reopened.prepareToPlay (48000.0, 512);
    restore (reopened, saved);

    ASSERT_GT (reopened.postCloudInputBuffer.getNumSamples(), 0) << "the converted take came back";
    EXPECT_TRUE (reopened.processedPlaybackMuted.load());
    EXPECT_EQ (playAt (reopened, (juce::int64) (2.5 * 48000.0), 48000.0), std::vector<float> (64, 1.0f)) << "the input, half a second into the take";

    reopened.parameterState.getParameter (yelt::parameters::muteId)->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (reopened.processedPlaybackMuted.load());
    expectPlaysWhereRecordedAtTheRightSpeed (reopened, 48000.0);
}

TEST (StateReloadAcrossRates, PositionsOpenedWithoutTheirFilesComeBackAsSaved)
{
    // A project opened where its take files are missing (another computer, the files not copied):
    // nothing tells the rate its positions were counted at, so they are kept as saved, whether the
    // host gives its rate before the reload or after it. Saved there and brought back to the
    // files, the converted take still plays where it was recorded.
    for (const auto rateAtReload : { 48000.0, 0.0 })
    {
        SCOPED_TRACE (juce::String (rateAtReload) + " Hz at the reload");
        ScopedTemporaryHome home;
        const ProjectAtARate project (home.getHome(), 44100.0);
        const auto elsewhere = home.getHome().getChildFile ("elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory());
        ASSERT_TRUE (project.takeFile.moveFileTo (elsewhere.getChildFile ("take")));
        ASSERT_TRUE (project.resultFile.moveFileTo (elsewhere.getChildFile ("result")));

        AudioPluginAudioProcessor withoutFiles;
        if (rateAtReload > 0.0)
            withoutFiles.prepareToPlay (rateAtReload, 512);
        restore (withoutFiles, project.state);
        withoutFiles.prepareToPlay (48000.0, 512);
        EXPECT_EQ (*withoutFiles.getStartPos()->getTimeInSamples(), 88200);

        const auto savedWithoutFiles = saveState (withoutFiles);
        ASSERT_TRUE (elsewhere.getChildFile ("take").moveFileTo (project.takeFile));
        ASSERT_TRUE (elsewhere.getChildFile ("result").moveFileTo (project.resultFile));

        AudioPluginAudioProcessor withFiles;
        withFiles.prepareToPlay (44100.0, 512);
        restore (withFiles, savedWithoutFiles);
        expectPlaysWhereRecordedAtTheRightSpeed (withFiles, 44100.0);
    }
}

TEST (StateReloadAcrossRates, AnUploadKeepsTheCaptureAtItsRateUntilItIsOver)
{
    ScopedTemporaryHome home;
    const ProjectAtARate project (home.getHome(), 44100.0);

    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    restore (processor, project.state);

    processor.isProcessing = true;
    processor.prepareToPlay (48000.0, 512);

    // The converted take and the positions follow the session; the capture stays as the upload
    // read it, and what reads it uses its rate.
    EXPECT_EQ (processor.recordBufferLen.load(), 44100);
    EXPECT_EQ (processor.captureRate.load(), 44100.0);
    expectPlaysWhereRecordedAtTheRightSpeed (processor, 48000.0);

    juce::MemoryBlock upload;
    ASSERT_TRUE (processor.createMemoryBlock (upload, 44100.0f, false, true));
    EXPECT_EQ (decodeWav (upload).samples.size(), 44100u) << "one second at 44.1 kHz, not 1.09";

    const auto saved = decodeWavFile (juce::File (processor.saveBufferToFile (false)));
    EXPECT_EQ (saved.sampleRate, 44100.0);
    EXPECT_EQ (saved.samples.size(), 44100u);

    // Once the upload is over, the next preparation brings the capture along.
    processor.isProcessing = false;
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.recordBufferLen.load(), 48000);
    EXPECT_EQ (processor.captureRate.load(), 48000.0);
}

TEST (StateReloadAcrossRates, AnInstalledResultIsBroughtToTheSessionsRate)
{
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    const auto made = ProjectAtARate::sine (500.0, 1.5, 44100.0);
    juce::AudioBuffer<float> take (1, (int) made.size());
    take.copyFrom (0, 0, made.data(), (int) made.size());
    processor.installConvertedTake (take, 44100.0);

    EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), 72000);
    EXPECT_EQ (processor.convertedTakeRate.load(), 48000.0);
    EXPECT_LT (distanceFromSine (processor.postCloudInputBuffer.getReadPointer (0), 72000, 500.0, 48000.0), 2.0e-3f);

    // Made for the session's rate: installed as it is.
    processor.installConvertedTake (take, 48000.0);
    EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), (int) made.size());
    EXPECT_EQ (processor.postCloudInputBuffer.getSample (0, 1000), made[1000]);
}

TEST (StateReloadAcrossRates, ATakeOfExactlyItsLengthGrowsWithItUpToTheCapacity)
{
    // After an ARA capture or an opened file the capture buffer is one channel of the take's length.
    for (const auto& [length, expected] : { std::pair { 44100, 48000 },
                                            std::pair { 4'800'000, AudioPluginAudioProcessor::recordBufferCapacity } })
    {
        AudioPluginAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);
        processor.recordBuffer.setSize (1, length);
        processor.recordBuffer.clear();
        processor.recordBufferLen = length;

        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (processor.recordBufferLen.load(), expected) << length;
        EXPECT_EQ (processor.recordBuffer.getNumSamples(), expected) << length;
    }
}

TEST (StateReloadAcrossRates, ATakeRecordingWhenTheRateChangesEndsAsAHostStop)
{
    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.editorRef = &hooks;

    processor.recordArmed = true;
    for (juce::int64 i = 0; i < 11; ++i)
        playAt (processor, i * 64, 48000.0);
    ASSERT_EQ (processor.recordBufferLen.load(), 640);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_FALSE (processor.recordData.load());
    drainMessages();
    processor.editorRef = nullptr;

    EXPECT_EQ (hooks.calls.back(), RecordingEditorHooks::Call::takeStoppedByHost);
    const auto saved = decodeWavFile (juce::File (processor.userRecordingFilePath));
    EXPECT_EQ (saved.sampleRate, 44100.0);
    EXPECT_EQ (saved.samples.size(), 588u) << "640 samples at 48 kHz are 588 at 44.1 kHz";
}

TEST (StateReloadAcrossRates, ATakesOwnResultStillReloadsAndPlaysWhereTheTakeWasRecorded)
{
    // Recorded, processed and saved as a session does it: the take file first, its result after,
    // often within the same second.
    ScopedTemporaryHome home;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.setVoiceChoice ("Alto", 2);

    processor.recordArmed = true;
    for (juce::int64 i = 0; i < 20; ++i)
        playAt (processor, 96000 + i * 64, 48000.0);
    ASSERT_TRUE (processor.stopTakeFromRecordButton());
    ASSERT_TRUE (juce::File (processor.userRecordingFilePath).existsAsFile());

    const auto converted = pcm16Ramp (19 * 64, 100, 3);
    juce::AudioBuffer<float> convertedTake (1, (int) converted.size());
    convertedTake.copyFrom (0, 0, converted.data(), (int) converted.size());
    const auto job = processor.installUploadResult (convertedTake, 48000.0, processor.captureGeneration.load());
    ASSERT_TRUE (job.installed);
    ASSERT_TRUE (writeWavFile (job.file, { converted }, 48000.0));
    processor.resultFileSaved (job.take, job.file.getFullPathName(), 48000.0);

    AudioPluginAudioProcessor restarted;
    restarted.prepareToPlay (48000.0, 512);
    restore (restarted, saveState (processor));

    EXPECT_TRUE (restarted.prevProc.load());
    EXPECT_TRUE (restarted.muteProcessed.load());
    EXPECT_EQ (restarted.recordBufferLen.load(), 19 * 64);
    ASSERT_EQ (restarted.postCloudInputBuffer.getNumSamples(), (int) converted.size());

    // The take's first recorded block was at 96064: the result plays from there.
    const auto played = playAt (restarted, 96064, 48000.0);
    EXPECT_EQ (played, std::vector<float> (converted.begin(), converted.begin() + 64));
    drainMessages();
}
