// Take files (folders, names, checked writes) and the WAV rendering of a take.

#include "support/TestSupport.h"

#include "AudioTestFiles.h"
#include "common/OneShotResampler.h"
#include "common/SafeFileWriter.h"
#include "processor/Parameters.h"

using namespace yelt::test;
using yelt::OneShotResampler;

namespace
{
    // 5 March 2024, 07:08:09 local time.
    const juce::Time fixedTime (2024, 2, 5, 7, 8, 9, 0, true);
    // The stamp is what makeRecordingFileName is expected to put before the tag for fixedTime. The
    // juce::Time constructor counts months from zero, so month 2 above shows up as 03 here.
    const juce::String fixedStamp = "Yelt_2024_03_05_07_08_09_";

    // Sets the timing parameter in milliseconds. setValueNotifyingHost takes a normalised 0..1
    // value, so the milliseconds first pass through the parameter's own range.
    void setTiming (AudioPluginAudioProcessor& processor, float milliseconds)
    {
        auto* parameter = processor.parameterState.getParameter (yelt::parameters::timingId);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (milliseconds));
    }

    // Loads a capture straight into the processor's record buffer: it clears it, copies channel 0
    // (and channel 1 if given) from sample 0, and sets recordBufferLen. copyFrom needs the buffer
    // to be at least as long as the vectors.
    void capture (AudioPluginAudioProcessor& processor, const std::vector<float>& channel0,
                  const std::vector<float>& channel1 = {})
    {
        // Clearing first keeps channel 1 silent when only channel 0 is given. It also removes
        // whatever a longer earlier capture left behind.
        processor.recordBuffer.clear();
        processor.recordBuffer.copyFrom (0, 0, channel0.data(), (int) channel0.size());

        if (! channel1.empty())
            processor.recordBuffer.copyFrom (1, 0, channel1.data(), (int) channel1.size());

        // The length follows channel 0 only, so a second channel should not be longer than the
        // first.
        processor.recordBufferLen = (juce::int64) channel0.size();
    }

    // Uniform noise in [-level, level) from a seeded juce::Random. The same seed gives the same
    // samples on every run, so renders can be compared exactly.
    std::vector<float> noise (int numSamples, float level, juce::int64 seed)
    {
        juce::Random random (seed);
        std::vector<float> samples ((size_t) numSamples);

        for (auto& s : samples)
            s = level * (2.0f * random.nextFloat() - 1.0f);

        return samples;
    }

    // Builds the expected upload by hand: timingMs of leading zeros at the source rate,
    // referenceChorus over the whole padded take as one block, the one-shot resampler, then 16-bit
    // rounding. For 20 ms at 48000 Hz the delay is 960 zeros, so 24000 take samples become 24960
    // before resampling.
    std::vector<float> resampledReference (const std::vector<float>& take, double sourceRate, double targetRate,
                                           float timingMs)
    {
        // The cast truncates, so a fractional sample of delay is dropped.
        const auto delay = (size_t) ((double) timingMs * sourceRate / 1000.0);
        std::vector<float> input (delay, 0.0f);
        input.insert (input.end(), take.begin(), take.end());

        const auto chorused = referenceChorus (std::move (input), sourceRate, timingMs);
        // The output is sized by the resampler's own length rule, so process fills it exactly.
        std::vector<float> output ((size_t) OneShotResampler::getOutputLength ((juce::int64) chorused.size(), sourceRate, targetRate));
        OneShotResampler::process (chorused.data(), chorused.size(), sourceRate, output.data(), output.size(), targetRate);
        return quantise16 (output);
    }

    // Largest absolute sample difference over the common length. When the lengths differ it starts
    // at 1e9, so any size mismatch fails a tolerance check.
    float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float worst = a.size() == b.size() ? 0.0f : 1.0e9f;

        for (size_t i = 0; i < juce::jmin (a.size(), b.size()); ++i)
            worst = juce::jmax (worst, std::abs (a[i] - b[i]));

        return worst;
    }

    // Peak absolute value over [begin, end). An end past the vector is clipped to its size, and an
    // empty range gives 0.
    float peak (const std::vector<float>& samples, size_t begin, size_t end)
    {
        float result = 0.0f;

        for (size_t i = begin; i < juce::jmin (end, samples.size()); ++i)
            result = juce::jmax (result, std::abs (samples[i]));

        return result;
    }

    // One step of 16-bit PCM, used as the tolerance for silence and for rounding.
    constexpr float lsb = 1.0f / 32768.0f;
}

class TakeFiles : public ::testing::Test
{
protected:
    // Every test gets a fresh temporary home and a processor prepared at 48 kHz with 512-sample
    // blocks. File names take their time from the fixed clock, so they can be predicted.
    TakeFiles()
    {
        processor.fileNameClock = [] { return fixedTime; };
        processor.prepareToPlay (48000.0, 512);
    }

    // Saves are expected under a Yelt folder inside the temporary home's documents folder.
    juce::File baseFolder() const { return home.getDocuments().getChildFile ("Yelt"); }

    /** Every file under the home folder, temporary ones included. */
    juce::Array<juce::File> allFiles() const
    {
        // Searches recursively without following symlinks, so it counts the files created under
        // the temporary home.
        return home.getHome().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    }

    ScopedTemporaryHome home;
    AudioPluginAudioProcessor processor;
};

//==============================================================================
TEST_F (TakeFiles, NamesCarryTheLocalTimeAndASafeTag)
{
    // Each case pairs a voice with the tag expected in the file name. Spaces become underscores,
    // while slashes, backslashes, colons, asterisks, question marks, quotes, angle brackets, bars
    // and control characters are dropped. Dots and non-ASCII letters are kept, which is why the
    // path case becomes six dots and a word.
    struct Case { const char* voice; juce::String expectedTag; };

    // 300 two-byte characters, well past the 255-byte limit for a file name.
    const auto longVoice = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 300); // 600 bytes

    for (const auto& c : { Case { "My Voice", "My_Voice" },
                           Case { "Jazz  Singer ", "Jazz__Singer_" },
                           Case { "Ünïcödé-Voice.v2", juce::CharPointer_UTF8 ("\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9" "-Voice.v2") },
                           Case { "../../../escape", "......escape" },
                           Case { "..", ".." },
                           Case { "a/b\\c:d*e?f\"g<h>i|j", "abcdefghij" },
                           Case { "tab\there\nnewline", "tabherenewline" } })
    {
        processor.setVoiceChoice (juce::CharPointer_UTF8 (c.voice), 0);
        EXPECT_EQ (processor.makeRecordingFileName (true), fixedStamp + c.expectedTag + ".wav") << c.voice;
    }

    // With false the tag is recording rather than the voice.
    EXPECT_EQ (processor.makeRecordingFileName (false), fixedStamp + "recording.wav");

    // A name too long for the file system is cut on a whole character, within 255 bytes.
    const juce::String eAcute (juce::CharPointer_UTF8 ("\xc3\xa9"));
    processor.setVoiceChoice (longVoice, 0);
    const auto longName = processor.makeRecordingFileName (true);
    // The cut must fit 255 bytes yet keep most of the name. Since every character is two bytes, a
    // whole character must still sit right before the extension.
    EXPECT_LE (longName.getNumBytesAsUTF8(), 255u);
    EXPECT_GT (longName.getNumBytesAsUTF8(), 200u);
    EXPECT_TRUE (longName.startsWith (fixedStamp + eAcute));
    EXPECT_TRUE (longName.endsWith (eAcute + ".wav"));
}

TEST_F (TakeFiles, LongVoiceNamesStillSaveTheResult)
{
    // The checked writer's temporary name is longer than the target's; every name written must fit
    // the file system's 255 bytes, temporary ones included.
    processor.postCloudInputBuffer.setSize (1, 100);
    // A silent 100-sample converted take is enough content, since saveBufferToFile(true) writes
    // this buffer.
    processor.postCloudInputBuffer.clear();

    const juce::String eAcute (juce::CharPointer_UTF8 ("\xc3\xa9"));
    const juce::String kanji (juce::CharPointer_UTF8 ("\xe9\x9f\xb3")); // three bytes

    // The stamp is 25 bytes and the extension 4, so 226 ASCII letters make a final name of exactly
    // 255 bytes and 400 go past it. The two-byte and three-byte voices are 300 bytes each, so
    // their cut must land on whole characters.
    for (const auto& voice : { juce::String::repeatedString ("a", 188), juce::String::repeatedString ("a", 189),
                               juce::String::repeatedString ("a", 226), juce::String::repeatedString ("a", 400),
                               juce::String::repeatedString (eAcute, 150), juce::String::repeatedString (kanji, 100) })
    {
        processor.setVoiceChoice (voice, 0);
        const juce::File saved (processor.saveBufferToFile (true));

        EXPECT_TRUE (saved.existsAsFile()) << voice.getNumBytesAsUTF8() << " bytes";
        EXPECT_LE (saved.getFileName().getNumBytesAsUTF8(), 255u);
        // Only the first ten characters are compared, because longer voices are cut.
        EXPECT_TRUE (saved.getFileName().startsWith (fixedStamp + voice.substring (0, 10)));
    }

    // No file starting with a dot may remain after these saves, even with the longest names.
    for (const auto& file : allFiles())
        EXPECT_FALSE (file.getFileName().startsWith (".")) << "temporary file left: " << file.getFileName();

    // The writer itself takes any name the file system takes, up to the 255 bytes.
    const auto longest = baseFolder().getChildFile (juce::String::repeatedString (kanji, 85));
    ASSERT_EQ (longest.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE (yelt::SafeFileWriter::replaceWithData (longest, "x", 1));
    // Reading the data back shows the target name itself received it.
    EXPECT_EQ (longest.loadFileAsString(), "x");
}

TEST_F (TakeFiles, SavesCreateTheFoldersAndLandInThem)
{
    // 4800 samples are 0.1 s at the fixture's 48 kHz.
    capture (processor, pcm16Ramp (4800, 0, 7));
    processor.postCloudInputBuffer.setSize (1, 100);
    processor.postCloudInputBuffer.clear();
    processor.setVoiceChoice ("My Voice", 0);

    // The folder must not exist yet, so the saves themselves have to create Yelt and its
    // subfolders.
    ASSERT_FALSE (baseFolder().exists());

    // false saves the captured take into User Recordings with the recording tag. true saves the
    // converted take into Processed, tagged with the voice.
    const auto takePath = processor.saveBufferToFile (false);
    const auto resultPath = processor.saveBufferToFile (true);

    EXPECT_EQ (takePath, baseFolder().getChildFile ("User Recordings").getChildFile (fixedStamp + "recording.wav").getFullPathName());
    EXPECT_EQ (resultPath, baseFolder().getChildFile ("Processed").getChildFile (fixedStamp + "My_Voice.wav").getFullPathName());
    EXPECT_TRUE (juce::File (takePath).existsAsFile());
    EXPECT_TRUE (juce::File (resultPath).existsAsFile());
    // Exactly the two saved files exist, with no temporary left beside them.
    EXPECT_EQ (allFiles().size(), 2) << "no temporary file is left behind";
}

TEST_F (TakeFiles, ThePlugInsDocumentsFolderFollowsTheXdgSetting)
{
    // Points XDG_DOCUMENTS_DIR in the home's user-dirs.dirs at Papers, written in that file's
    // $HOME form. The save is then expected under Papers/Yelt rather than the default documents
    // folder.
    const auto elsewhere = home.getHome().getChildFile ("Papers");
    elsewhere.createDirectory();
    home.getHome().getChildFile (".config").createDirectory();
    home.getHome().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");

    capture (processor, pcm16Ramp (480, 0, 1));
    const auto path = processor.saveBufferToFile (false);

    EXPECT_TRUE (juce::File (path).isAChildOf (elsewhere.getChildFile ("Yelt")));
}

TEST_F (TakeFiles, AWriteThatCannotHappenReturnsNoPath)
{
    // A small valid capture, so each save fails only because of what its case puts in the way.
    capture (processor, pcm16Ramp (480, 0, 1));

    // Each case blocks a different step of the path: the base folder, the recordings folder, or
    // the final file name itself.
    struct Case { const char* what; std::function<void (const juce::File& base)> block; };

    for (const auto& c : { Case { "a plain file named Yelt", [] (const juce::File& base) { base.replaceWithText ("x"); } },
                           Case { "a plain file named User Recordings", [] (const juce::File& base)
                                  {
                                      base.createDirectory();
                                      base.getChildFile ("User Recordings").replaceWithText ("x");
                                  } },
                           Case { "a folder where the take file goes", [] (const juce::File& base)
                                  {
                                      const auto inTheWay = base.getChildFile ("User Recordings").getChildFile (fixedStamp + "recording.wav");
                                      // A non-empty folder sits at the target name, so the take
                                      // file cannot take its place.
                                      inTheWay.createDirectory();
                                      inTheWay.getChildFile ("inside").replaceWithText ("x");
                                  } } })
    {
        // Running both calls resets the base, whether the previous case left a folder or a plain
        // file.
        baseFolder().deleteRecursively();
        baseFolder().deleteFile();
        c.block (baseFolder());
        // Counted after the blocker is made, so only files the save adds would change the count.
        const auto filesBefore = allFiles().size();

        // An empty string is the failure result.
        EXPECT_EQ (processor.saveBufferToFile (false), "") << c.what;
        EXPECT_EQ (allFiles().size(), filesBefore) << c.what << ": nothing written, no temporary file left";
    }
}

TEST_F (TakeFiles, ASecondSaveInTheSameSecondReplacesTheFirst)
{
    // Both saves read the fixed clock, so they get the same name.
    capture (processor, pcm16Ramp (4800, 0, 3));
    const auto first = processor.saveBufferToFile (false);

    // This capture has a different length, so the file's sample count shows which capture it
    // holds.
    capture (processor, pcm16Ramp (9600, 100, 5));
    const auto second = processor.saveBufferToFile (false);

    ASSERT_NE (first, "");
    EXPECT_EQ (second, first);
    // 9600 samples means the second take replaced the first instead of being skipped.
    EXPECT_EQ (decodeWavFile (juce::File (second)).samples.size(), 9600u);
    EXPECT_EQ (allFiles().size(), 1);
}

TEST_F (TakeFiles, UnsafeVoiceNamesStayInsideTheResultFolder)
{
    // Ten silent samples are enough content for a result file.
    processor.postCloudInputBuffer.setSize (1, 10);
    processor.postCloudInputBuffer.clear();

    // Each voice tries to reach another folder through relative parts, an absolute path or
    // backslashes.
    for (const auto* voice : { "../../../outside", "../User Recordings/x", "/etc/passwd", "..", "a\\..\\..\\b" })
    {
        processor.setVoiceChoice (voice, 0);
        const juce::File saved (processor.saveBufferToFile (true));

        EXPECT_EQ (saved.getParentDirectory(), baseFolder().getChildFile ("Processed")) << voice;
        EXPECT_TRUE (saved.existsAsFile()) << voice;
        // Only the file name is cleaned; the stored voice keeps the text as given.
        EXPECT_EQ (processor.getVoiceChoice().voice, voice) << "the voice itself is not changed";
    }

    // No file may appear anywhere else in the temporary home, including the sibling User
    // Recordings folder.
    for (const auto& file : allFiles())
        EXPECT_TRUE (file.isAChildOf (baseFolder().getChildFile ("Processed"))) << file.getFullPathName();
}

TEST_F (TakeFiles, SavedFilesHoldTheTakeAtTheHostRateAndTheResultUnchanged)
{
    const auto take = noise (4800, 0.5f, 1);
    // The louder second channel would show up if saving mixed it in or used it.
    capture (processor, take, noise (4800, 0.9f, 2));
    setTiming (processor, 30.0f); // saving ignores the timing

    // The take as sung: no delay, no chorus, nothing lost at either end, only 16-bit rounding.
    const auto savedTake = decodeWavFile (juce::File (processor.saveBufferToFile (false)));
    ASSERT_TRUE (savedTake.valid);
    EXPECT_EQ (savedTake.sampleRate, 48000.0);
    EXPECT_EQ (savedTake.numChannels, 1u);
    // quantise16 models the file's 16-bit rounding, so equality means nothing else touched the
    // samples.
    EXPECT_EQ (savedTake.samples, quantise16 (take));

    // A 16-bit ramp already lies on the 16-bit grid, so the result file must hold it exactly, not
    // just within rounding.
    const auto result = pcm16Ramp (3000, -15000, 11);
    processor.postCloudInputBuffer.setSize (1, (int) result.size());
    processor.postCloudInputBuffer.copyFrom (0, 0, result.data(), (int) result.size());

    const auto savedResult = decodeWavFile (juce::File (processor.saveBufferToFile (true)));
    EXPECT_EQ (savedResult.sampleRate, 48000.0);
    EXPECT_EQ (savedResult.samples, result);
}

TEST_F (TakeFiles, NothingToSave)
{
    // No captured samples: no file and no path.
    processor.recordBufferLen = 0;
    // With a length of zero there is nothing to write.
    EXPECT_EQ (processor.saveBufferToFile (false), "");

    // An empty converted take is still a valid WAV file, with no samples.
    const auto emptyResult = decodeWavFile (juce::File (processor.saveBufferToFile (true)));
    EXPECT_TRUE (emptyResult.valid);
    EXPECT_EQ (emptyResult.numChannels, 1u);
    EXPECT_TRUE (emptyResult.samples.empty());
}

//==============================================================================
class UploadRender : public TakeFiles {};

// 48000 samples at 48 kHz are one second, which is 44100 samples at 44.1 kHz. They must match the
// reference built with no timing.
TEST_F (UploadRender, IsMono16BitAt44100WithTheResamplersLength)
{
    const auto take = noise (48000, 0.5f, 3);
    capture (processor, take);

    juce::MemoryBlock block;
    // With false as the third argument the captured take is rendered; the later converted-take
    // tests pass true.
    ASSERT_TRUE (processor.createMemoryBlock (block, 44100.0f, false, false));

    const auto wav = decodeWav (block);
    ASSERT_TRUE (wav.valid);
    EXPECT_EQ (wav.numChannels, 1u);
    EXPECT_EQ (wav.bitsPerSample, 16u);
    EXPECT_EQ (wav.sampleRate, 44100.0);
    EXPECT_EQ (wav.samples.size(), 44100u);
    EXPECT_EQ (wav.samples, resampledReference (take, 48000.0, 44100.0, 0.0f));
}

TEST_F (UploadRender, TimingAddsLeadingSilenceCountedAtTheHostRate)
{
    // Half a second of noise at the fixture's 48 kHz.
    const auto take = noise (24000, 0.8f, 4);
    capture (processor, take);
    juce::MemoryBlock block;

    setTiming (processor, 0.0f);
    ASSERT_TRUE (processor.createMemoryBlock (block, 44100.0f, false, false));
    const auto direct = decodeWav (block).samples;

    setTiming (processor, 20.0f);
    ASSERT_TRUE (processor.createMemoryBlock (block, 44100.0f, false, false));
    const auto delayed = decodeWav (block).samples;

    // 20 ms is 960 samples at 48 kHz before resampling: 24960 at 48 kHz are 22932 at 44.1 kHz.
    EXPECT_EQ (delayed.size(), 22932u);
    // The same samples as one chorus block over the whole take would give.
    EXPECT_EQ (delayed, resampledReference (take, 48000.0, 44100.0, 20.0f));

    // The chorus's own 5 ms delay comes on top; well before that the delayed render is silent.
    EXPECT_GT (peak (direct, 0, 600), 0.1f);
    // 600 samples at 44.1 kHz are about 13.6 ms, inside the 20 ms timing, so the delayed render
    // must stay within one 16-bit step there.
    EXPECT_LE (peak (delayed, 0, 600), lsb);
    // 882 samples is the 20 ms timing at 44.1 kHz, and 220 is about the chorus's 5 ms. From there
    // on, the signal must be present.
    EXPECT_GT (peak (delayed, 882 + 220, 2000), 0.1f);

    // Saving leaves the timing and the chorus to the upload: the file holds the take itself.
    EXPECT_EQ (decodeWavFile (juce::File (processor.saveBufferToFile (false))).samples, quantise16 (take));
}

TEST_F (UploadRender, AnUploadAfterSavingAndReloadingTheTakeMatchesTheOneBefore)
{
    // A project saved and opened again uploads what was sung, not that passed through the chorus
    // once more (a 5 ms delay twice, the last 5 ms lost).
    const auto take = noise (48000, 0.6f, 7);
    capture (processor, take);
    setTiming (processor, 12.0f);

    juce::MemoryBlock before;
    ASSERT_TRUE (processor.createMemoryBlock (before, 44100.0f, false, false));

    // Saving the take and storing its path makes the state point at the file the reopened
    // processor loads.
    processor.userRecordingFilePath = processor.saveBufferToFile (false);
    ASSERT_NE (processor.userRecordingFilePath, "");
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    AudioPluginAudioProcessor reopened;
    // The new processor gets the same rate and block size as the fixture's, so the reloaded take
    // needs no rate change.
    reopened.setRateAndBufferSizeDetails (48000.0, 512);
    reopened.prepareToPlay (48000.0, 512);
    reopened.setStateInformation (state.getData(), (int) state.getSize());
    // All 48000 samples must come back from the file.
    ASSERT_EQ (reopened.recordBufferLen.load(), 48000);

    juce::MemoryBlock after;
    ASSERT_TRUE (reopened.createMemoryBlock (after, 44100.0f, false, false));

    // The reloaded take differs from the capture by the file's 16-bit rounding (half a step at
    // most). Through the resampler's filter that stays near a step, and each upload is rounded to
    // 16 bits once more: two steps in all. A delay of 5 ms would differ by the signal itself.
    const auto beforeSamples = decodeWav (before).samples;
    const auto afterSamples = decodeWav (after).samples;
    // The lengths are checked first, so the sample comparison covers the whole render.
    ASSERT_EQ (afterSamples.size(), beforeSamples.size());
    EXPECT_LE (maxAbsDifference (afterSamples, beforeSamples), 2.0f * lsb);
}

TEST_F (UploadRender, UsesOnlyTheFirstCaptureChannel)
{
    const auto take = noise (9600, 0.5f, 5);
    juce::MemoryBlock mono, stereo;

    // capture clears the buffer, so this first render has a silent second channel.
    capture (processor, take);
    ASSERT_TRUE (processor.createMemoryBlock (mono, 44100.0f, false, false));

    capture (processor, take, noise (9600, 0.9f, 6));
    ASSERT_TRUE (processor.createMemoryBlock (stereo, 44100.0f, false, false));

    // Byte-for-byte equality shows the second channel has no effect.
    EXPECT_EQ (stereo, mono);
}

TEST_F (UploadRender, ConvertedTakeIsWrittenUnchangedAtTheGivenRate)
{
    // A ramp on the 16-bit grid, so any delay, chorus or resampling would show as a change.
    const auto result = pcm16Ramp (5000, -20000, 13);
    processor.postCloudInputBuffer.setSize (1, (int) result.size());
    processor.postCloudInputBuffer.copyFrom (0, 0, result.data(), (int) result.size());
    // A large timing, which the converted take must ignore.
    setTiming (processor, 40.0f);

    juce::MemoryBlock block;
    // Here 44100 is only the rate written into the header; the samples are not resampled to it.
    ASSERT_TRUE (processor.createMemoryBlock (block, 44100.0f, true, false));

    const auto wav = decodeWav (block);
    EXPECT_EQ (wav.sampleRate, 44100.0);
    EXPECT_EQ (wav.samples, result) << "no delay, chorus or resampling for a converted take";
}

TEST_F (UploadRender, EmptyAndUnwritableCases)
{
    // Pre-filled so the test can see that a failure empties the block rather than leaving old
    // bytes.
    juce::MemoryBlock block ("stale", 5);

    // No captured samples: false, and the old contents are gone.
    processor.recordBufferLen = 0;
    EXPECT_FALSE (processor.createMemoryBlock (block, 44100.0f, false, false));
    EXPECT_TRUE (block.isEmpty());

    // An empty converted take: a valid image with a header and no samples.
    processor.postCloudInputBuffer.setSize (0, 0);
    ASSERT_TRUE (processor.createMemoryBlock (block, 44100.0f, true, false));
    const auto wav = decodeWav (block);
    EXPECT_TRUE (wav.valid);
    EXPECT_EQ (wav.numChannels, 1u);
    EXPECT_TRUE (wav.samples.empty());

    // No WAV writer for a rate a header cannot hold: false, nothing written.
    capture (processor, pcm16Ramp (100, 0, 1));
    // Zero, negative and NaN rates must each fail for both the converted and the captured take and
    // leave the block empty.
    for (const auto rate : { 0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        // Refilled each time, so an empty block can only come from the call that follows.
        block.replaceAll ("stale", 5);
        EXPECT_FALSE (processor.createMemoryBlock (block, rate, true, false)) << rate;
        EXPECT_TRUE (block.isEmpty()) << rate;
        EXPECT_FALSE (processor.createMemoryBlock (block, rate, false, false)) << rate;
        EXPECT_TRUE (block.isEmpty()) << rate;
    }
}

TEST_F (UploadRender, NeverReadsPastTheCaptureBuffer)
{
    // A count larger than the buffer (as after a one-channel ARA capture) is bounded by it.
    processor.recordBuffer.setSize (1, 1000);
    processor.recordBuffer.clear();
    // The stated length is far beyond the 1000 samples the buffer holds.
    processor.recordBufferLen = 5'000'000;

    juce::MemoryBlock block;
    // At the fixture's own 48 kHz the render has as many samples as were read. So 1000 shows the
    // read stopped at the buffer's end.
    ASSERT_TRUE (processor.createMemoryBlock (block, 48000.0f, false, true));
    EXPECT_EQ (decodeWav (block).samples.size(), 1000u);
}
