// The record control, real clicks through the window's peer, and what the window shows as the
// processor's takes begin and end; the Standalone's "Open" with a table of audio files.

#include "EditorHarness.h"

#include "ara/AraTestHost.h"
#include "editor/panels/AudioFileTakeLoader.h"
#include "processor/HostInfo.h"

namespace
{
using namespace yelt::test;
using Wrapper = juce::AudioProcessor::WrapperType;

// Lists the .wav files directly inside the harness's recordings folder, without looking into
// subfolders; the tests count them to tell how many times a take was saved.
juce::Array<juce::File> takeFiles (const EditorHarness& harness)
{
    return harness.getRecordingsFolder().findChildFiles (juce::File::findFiles, false, "*.wav");
}

// Opens the file with the basic formats and returns its length in samples, or -1 when no reader
// could be made, so a missing or unreadable file never equals a buffer length of zero or more.
juce::int64 wavLength (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** An open window on a processor that records: arm with a real click, then let the host play. */
class RecordControlTest : public ::testing::Test
{
protected:
    // A voice is chosen before each test, so whether Process is offered after a take depends only
    // on the take.
    void SetUp() override { harness.processor().setVoiceChoice ("Warm", 3); }

    AudioPluginAudioProcessorEditor& editor() { return window; }
    AudioPluginAudioProcessor& processor() { return harness.processor(); }

    // Clicks the centre of the record button through the same peer mouse for the whole test.
    void clickRecord() { mouse.click (centreOf (editor().recordButton(), editor())); }

    /** Arms, then plays `blocks` blocks from sample 0, so the take holds blocks - 1 of them. */
    void recordBlocks (int blocks)
    {
        // position is advanced before each block, so the first call plays from 512 and later calls
        // go on from where the last stopped. For example, recordBlocks (5) on a fresh fixture
        // plays blocks at 512, 1024, 1536, 2048 and 2560; the first one begins the take, so 4 *
        // 512 = 2048 samples are recorded.
        clickRecord();
        for (int i = 0; i < blocks; ++i)
            harness.playBlock (position += 512);
        drainMessages();
    }

    // Members are built in declaration order: the harness exists before window opens it, and
    // window exists before the PeerMouse that clicks it.
    EditorHarness harness;
    AudioPluginAudioProcessorEditor& window { harness.open() };
    PeerMouse mouse { window };
    // Shared by recordBlocks and the tests' own playBlock calls, so every block lands after the
    // one before it.
    juce::int64 position = 0;
};

// Clicks only arm and disarm; a take begins only with a playing block from the host.
TEST_F (RecordControlTest, ClicksArmDisarmAndNeverStartATakeThemselves)
{
    clickRecord();
    EXPECT_TRUE (processor().armToggleOn);
    EXPECT_TRUE (processor().recordArmed.load());
    EXPECT_FALSE (processor().recordData.load());
    EXPECT_EQ (editor().recordButton().getText(), "Armed");
    EXPECT_TRUE (editor().recordButton().hasArmedLook());

    clickRecord();
    EXPECT_FALSE (processor().armToggleOn);
    EXPECT_FALSE (processor().recordArmed.load());
    EXPECT_EQ (editor().recordButton().getText(), "Record");
    EXPECT_FALSE (editor().recordButton().hasArmedLook());
    // After disarming, the button's pulse is back at zero as well as its text and look.
    EXPECT_EQ (editor().recordButton().getPulse(), 0.0f);

    // Disarmed, the host's playing starts nothing.
    harness.playBlock (0);
    drainMessages();
    EXPECT_FALSE (processor().recordData.load());
    EXPECT_TRUE (takeFiles (harness).isEmpty());
}

// Five blocks give a take of four blocks, as traced at recordBlocks.
TEST_F (RecordControlTest, ATakeShowsAsRecordingAndAClickEndsAndSavesIt)
{
    recordBlocks (5);

    ASSERT_TRUE (processor().recordData.load());
    EXPECT_EQ (editor().recordButton().getText(), "Recording");
    EXPECT_TRUE (editor().recordButton().hasRecordingLook());
    // While a take records, the menu and Process are locked and the visualizer repaints without
    // pause.
    EXPECT_FALSE (editor().topPanel.menuButton->isEnabled());
    EXPECT_FALSE (editor().processButton().isEnabled());
    EXPECT_TRUE (editor().visualizer.isRepaintingContinuously());

    clickRecord();
    drainMessages();

    EXPECT_FALSE (processor().recordData.load());
    EXPECT_EQ (editor().recordButton().getText(), "Record");
    EXPECT_FALSE (editor().recordButton().hasRecordingLook());
    EXPECT_FALSE (editor().recordButton().hasArmedLook());
    EXPECT_TRUE (editor().topPanel.menuButton->isEnabled());
    EXPECT_FALSE (editor().visualizer.isRepaintingContinuously());
    // A saved take and the voice from SetUp are enough for Process.
    EXPECT_TRUE (editor().processButton().isEnabled()); // a take and a voice

    const auto files = takeFiles (harness);
    ASSERT_EQ (files.size(), 1);
    // The saved file is the one the processor names, and its length matches recordBufferLen.
    EXPECT_EQ (processor().userRecordingFilePath, files[0].getFullPathName());
    EXPECT_EQ (wavLength (files[0]), processor().recordBufferLen.load());
    EXPECT_EQ (processor().recordBufferLen.load(), 4 * 512);

    // The host playing on adds nothing to the ended take.
    harness.playBlock (position += 512);
    drainMessages();
    // Still 2048 after one more playing block: the ended take does not grow.
    EXPECT_EQ (processor().recordBufferLen.load(), 4 * 512);
}

TEST_F (RecordControlTest, AClickBeforeTheFirstRecordedBlockChangesNothing)
{
    // One block only begins the take. No start position is set yet, so the click below is ignored.
    recordBlocks (1); // the arming block starts the take; nothing recorded yet
    ASSERT_TRUE (processor().recordData.load());
    ASSERT_FALSE (processor().getStartPos().hasValue());

    clickRecord();
    drainMessages();
    EXPECT_TRUE (processor().recordData.load());
    EXPECT_EQ (editor().recordButton().getText(), "Recording");
    // No file is written for a take that has no recorded block.
    EXPECT_TRUE (takeFiles (harness).isEmpty());
}

// Both orders of the host's stop and the click must leave exactly one file whose length matches
// recordBufferLen.
TEST_F (RecordControlTest, TheButtonAndTheHostEndingTheSameTakeSaveItOnce)
{
    // The host stops in the block before the click runs: the stop message is still queued.
    recordBlocks (4);
    // The block with playing false posts the host's stop; the click runs before drainMessages
    // delivers it.
    harness.playBlock (position += 512, false);
    clickRecord();
    drainMessages();

    auto files = takeFiles (harness);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (wavLength (files[0]), processor().recordBufferLen.load());
    EXPECT_EQ (editor().recordButton().getText(), "Record");
    EXPECT_TRUE (editor().topPanel.menuButton->isEnabled());

    // And the other way round: the click ends the take, then the host stops.
    files[0].deleteFile();
    // The second take goes on from the fixture's position, and the first file was deleted, so one
    // file means one save.
    recordBlocks (4);
    clickRecord();
    // Here the click comes first and the host's stop is posted after it.
    harness.playBlock (position += 512, false);
    drainMessages();

    files = takeFiles (harness);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (wavLength (files[0]), processor().recordBufferLen.load());
    EXPECT_FALSE (editor().recordButton().hasRecordingLook());
}

// Two blocks give a take of one recorded block before the limit is reached.
TEST_F (RecordControlTest, TheButtonInTheBlockOfTheTimeLimitSavesTheTakeOnce)
{
    recordBlocks (2);

    // Past 90 seconds the block is not recorded and the limit's stop is posted; the click runs first.
    const auto before = processor().recordBufferLen.load();
    // A block at 91 seconds is past the 90-second limit. It adds nothing and posts the limit's
    // stop, and the click below is handled first.
    harness.playBlock ((juce::int64) (91.0 * EditorHarness::sampleRate));
    clickRecord();
    drainMessages();

    const auto files = takeFiles (harness);
    ASSERT_EQ (files.size(), 1);
    // Length and file both still hold the take from before the limit block.
    EXPECT_EQ (processor().recordBufferLen.load(), before);
    EXPECT_EQ (wavLength (files[0]), before);
    EXPECT_FALSE (processor().recordData.load());
    EXPECT_EQ (editor().recordButton().getText(), "Record");
    EXPECT_TRUE (editor().topPanel.menuButton->isEnabled());
    EXPECT_FALSE (editor().visualizer.isRepaintingContinuously());
}

TEST_F (RecordControlTest, ADisarmRacingTheTakesStartEndsTheTakeByTheSameRule)
{
    clickRecord();
    // The first playing block after arming begins the take, but its message has not run yet when
    // the next block plays.
    harness.playBlock (position += 512); // the armed block begins the take; its message is queued
    harness.playBlock (position += 512);

    // The user's disarm reaches the window first, as a click on a button that still reads "Armed".
    editor().setNotArmedUi();
    drainMessages();

    EXPECT_FALSE (processor().recordData.load());
    EXPECT_FALSE (processor().recordArmed.load());
    EXPECT_EQ (editor().recordButton().getText(), "Record");
    EXPECT_FALSE (editor().recordButton().hasRecordingLook());
    EXPECT_TRUE (editor().topPanel.menuButton->isEnabled());
    EXPECT_EQ (takeFiles (harness).size(), 1);
}

//==============================================================================
TEST (RecordControlARA, ACaptureClickCapturesNowOrOnLogicsNextPlayingBlock)
{
    // One host that captures at once and Logic, which only asks for a capture. In neither does the
    // click arm recording, and the caption stays "Capture".
    for (const auto host : { juce::PluginHostType::AvidProTools, juce::PluginHostType::AppleLogic })
    {
        ScopedHostType hostType (host);
        // A VST3 harness with both ARA options set, so the record button reads "Capture".
        EditorHarness harness ({ Wrapper::wrapperType_VST3, true, true });
        auto& editor = harness.open();
        ASSERT_EQ (editor.recordButton().getText(), "Capture");

        PeerMouse (editor).click (centreOf (editor.recordButton(), editor));

        // Only Logic sets araCaptureRequested.
        EXPECT_EQ (harness.processor().araCaptureRequested.load(), host == juce::PluginHostType::AppleLogic);
        EXPECT_FALSE (harness.processor().recordArmed.load());
        EXPECT_FALSE (harness.processor().armToggleOn);
        EXPECT_EQ (editor.recordButton().getText(), "Capture");
    }
}

/** The plug-in bound by an ARA host to a document holding one 4-second region, its window open. */
class CaptureClickTest : public ::testing::Test
{
protected:
    // The host type is set before the processor is bound. A 4-second region at 48 kHz is added,
    // then the play head is placed at 0 and not playing, and a voice is chosen.
    void open (juce::PluginHostType::HostType host)
    {
        hostType.emplace (host);
        document = std::make_unique<AraTestDocument>();
        bound = std::make_unique<BoundProcessor> (*document);
        document->addRegion (document->addSource (numberedSamples (1, 4 * 48000), 48000.0), { 0.0, 4.0 });
        bound->prepare (48000.0, 512);
        bound->getPlayHead().setPosition (playingAt (0, 48000.0, false));
        bound->get().setVoiceChoice ("Warm", 3);

        // The session is written before the editor is created, so the window opens onto it.
        EditorHarness::writeSession();
        window.reset (dynamic_cast<AudioPluginAudioProcessorEditor*> (bound->get().createEditor()));
        onDesktop = std::make_unique<ScopedOnDesktop> (*window, window->getBounds().withPosition (20, 20));

        // The restored session's own checks write the status line; the earlier status comes after.
        ASSERT_TRUE (settleRequests());
        bound->get().statusMessage = "ARA Mode: an earlier status";
    }

    void clickCapture()
    {
        // The caption is checked first, so a click on a button in another mode fails loudly.
        ASSERT_EQ (window->recordButton().getText(), "Capture");
        PeerMouse (*window).click (centreOf (window->recordButton(), *window));
        // Drains so the messages the capture posts update the window before the test checks it.
        drainMessages();
    }

    // Counts pixels in the image's middle column where red beats both green and blue by more than
    // 40. For example, (200, 100, 100) counts and (200, 170, 100) does not. Zero means no take is
    // drawn.
    int takeColouredPixelsOnTheCentreLine()
    {
        const auto& image = window->visualizer.getWaveformImage();
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto c = image.getPixelAt (image.getWidth() / 2, y);
            count += c.getRed() > c.getBlue() + 40 && c.getRed() > c.getGreen() + 40 ? 1 : 0;
        }

        return count;
    }

    // Tears down in dependency order. The desktop scope and the window go first, posted messages
    // run while the processor still exists, and the document outlives the processor bound to it.
    void TearDown() override
    {
        onDesktop.reset();
        window.reset();
        drainMessages();
        bound.reset();
        document.reset();
    }

    // home and noService last for the whole test, from open through TearDown.
    ScopedTemporaryHome home;
    ScopedUnreachableService noService;
    std::optional<ScopedHostType> hostType;
    std::unique_ptr<AraTestDocument> document;
    std::unique_ptr<BoundProcessor> bound;
    std::unique_ptr<AudioPluginAudioProcessorEditor> window;
    std::unique_ptr<ScopedOnDesktop> onDesktop;
};

TEST_F (CaptureClickTest, AClickCapturesTheSelectionAndTheWindowShowsIt)
{
    // Capturing at once, with a 4-second region and a voice chosen.
    open (juce::PluginHostType::UnknownHost);
    ASSERT_FALSE (window->processButton().isEnabled());
    ASSERT_EQ (takeColouredPixelsOnTheCentreLine(), 0);

    clickCapture();

    auto& p = bound->get();
    // The captured length equals the 4-second region.
    EXPECT_DOUBLE_EQ (p.araLenSecs.load(), 4.0);
    // The earlier status set in open is cleared by the capture.
    EXPECT_TRUE (p.statusMessage.isEmpty());
    EXPECT_GT (takeColouredPixelsOnTheCentreLine(), 0);   // the captured take is drawn
    EXPECT_TRUE (window->processButton().isEnabled());    // a take and a voice
    EXPECT_EQ (window->recordButton().getText(), "Capture");
}

TEST_F (CaptureClickTest, InLogicAClickOnlyAsksForTheNextPlayingBlock)
{
    // In Logic the click only records a request, so length, status, drawing and Process are all
    // unchanged.
    open (juce::PluginHostType::AppleLogic);
    clickCapture();

    auto& p = bound->get();
    EXPECT_TRUE (p.araCaptureRequested.load());
    EXPECT_EQ (p.araLenSecs.load(), 0.0);
    EXPECT_EQ (p.statusMessage, "ARA Mode: an earlier status");
    EXPECT_EQ (takeColouredPixelsOnTheCentreLine(), 0);
    EXPECT_FALSE (window->processButton().isEnabled());
}

//==============================================================================
TEST (EditorHooks, AStatusOrAvailabilityChangeReachesTheOpenWindow)
{
    // State changed on the processor directly shows in the window only after the hook is called.
    EditorHarness harness;
    auto& editor = harness.open();
    auto& p = harness.processor();

    // A take and a voice appear outside the window's own flows.
    p.recordBuffer.setSample (0, 0, 0.5f);
    // recordBufferLen and the take positions are set by hand; only sample 0 of the buffer is
    // written.
    p.recordBufferLen = 48000;
    p.setTakePositions (playingAt (0), playingAt (48000));
    p.setVoiceChoice ("Warm", 3);
    // Not yet: the window has not been told.
    EXPECT_FALSE (editor.processButton().isEnabled());

    editor.processAvailabilityChanged();
    EXPECT_TRUE (editor.processButton().isEnabled());

    // A run in progress takes Process away again once the hook is called.
    p.isProcessing = true;
    editor.processAvailabilityChanged();
    EXPECT_FALSE (editor.processButton().isEnabled());

    // doDrawPreProcessVisualizer redraws the captured take through its posted message.
    p.isProcessing = false;
    // muteProcessed is set so the test can show that the redraw clears it.
    p.muteProcessed = true;
    p.doDrawPreProcessVisualizer();
    drainMessages();
    EXPECT_FALSE (p.muteProcessed.load());
    EXPECT_TRUE (editor.visualizer.getWaveformImage().isValid());
}

//==============================================================================
/** Standalone: the "Open" button and its chosen file. */
class StandaloneFileTest : public ::testing::Test
{
protected:
    // The processor is prepared at 44.1 kHz before the window opens, so every opened file becomes
    // a take at that rate. The table's expected lengths are seconds times 44100.
    StandaloneFileTest()
    {
        harness.processor().prepareToPlay (44100.0, 512);
        harness.processor().setVoiceChoice ("Warm", 3);
        harness.open();
    }

    // Releases the resources prepared in the constructor.
    ~StandaloneFileTest() override { harness.processor().releaseResources(); }

    // Writes a 32-bit WAV in blocks of 4096 frames, clamping the last one. For example, 10000
    // frames are written as 4096, 4096 and 1808. sample receives the channel and the frame's
    // absolute index. With zero frames nothing is written after the header. The writer is
    // destroyed when the function returns, before the file is used.
    juce::File writeWav (const juce::String& name, int channels, double rate, juce::int64 frames, std::function<float (int, juce::int64)> sample)
    {
        auto file = harness.home.getHome().getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                               (unsigned int) channels, 32, {}, 0));
        juce::AudioBuffer<float> block (channels, 4096);

        for (juce::int64 start = 0; start < frames; start += block.getNumSamples())
        {
            const auto n = (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - start);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, sample (c, start + i));
            writer->writeFromAudioSampleBuffer (block, 0, n);
        }

        return file;
    }

    /** A WAV file whose header declares another sample rate than it was written with. */
    juce::File withDeclaredRate (const juce::File& file, juce::uint32 rate)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        const char fmt[] = "fmt ";
        const auto chunk = std::search (data, data + bytes.getSize(), fmt, fmt + 4);

        // The rate follows the chunk's id (4), size (4), format (2) and channel count (2).
        for (int i = 0; i < 4; ++i)
            chunk[12 + i] = (char) ((rate >> (8 * i)) & 0xff);

        auto copy = file.getSiblingFile ("declared-" + juce::String (rate) + ".wav");
        copy.replaceWithData (bytes.getData(), bytes.getSize());
        return copy;
    }

    AudioPluginAudioProcessor& processor() { return harness.processor(); }

    // A Standalone harness, the kind that offers "Open".
    EditorHarness harness { EditorHarness::Options { Wrapper::wrapperType_Standalone } };
};

// The three-channel row still expects 0.2, because the 0.9 of channel 2 must not reach the take.
TEST_F (StandaloneFileTest, FilesBecomeOneChannelTakesAtTheSessionRate)
{
    struct Row
    {
        const char* name;
        int channels;
        double rate;
        double seconds;
        float expectedSample;   // first sample of the take
        juce::int64 length;     // samples of the take at the session's 44.1 kHz
    };

    // Channel c holds 0.5 for c = 0, -0.1 for c = 1, 0.9 beyond: the take is the average of the first two.
    const Row rows[] = {
        { "mono", 1, 44100.0, 2.0, 0.5f, 88200 },
        { "stereo", 2, 44100.0, 2.0, 0.2f, 88200 },
        { "three channels", 3, 44100.0, 2.0, 0.2f, 88200 },
        { "exactly 90 s", 1, 44100.0, 90.0, 0.5f, 3969000 },
        { "48 kHz in a 44.1 kHz session", 2, 48000.0, 3.0, 0.2f, 132300 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Frames from seconds and the file's rate: 3.0 s at 48 kHz is 144000 frames, which becomes
        // 3 * 44100 = 132300 samples in the session.
        const auto frames = (juce::int64) std::llround (row.seconds * row.rate);
        const auto file = writeWav (juce::String (row.name) + ".wav", row.channels, row.rate, frames,
                                    [] (int c, juce::int64) { return c == 0 ? 0.5f : (c == 1 ? -0.1f : 0.9f); });

        // A status set beforehand shows that a good file clears it.
        processor().statusMessage = "earlier status";
        harness.editor().bottomPanel.buttonGroup.fileChosen (file);
        drainMessages();

        EXPECT_EQ (processor().recordBufferLen.load(), row.length);
        EXPECT_EQ (processor().recordBuffer.getNumChannels(), 1);
        EXPECT_EQ ((juce::int64) processor().recordBuffer.getNumSamples(), row.length);
        EXPECT_DOUBLE_EQ (processor().lenSecs.load(), row.seconds);
        EXPECT_TRUE (processor().statusMessage.isEmpty());
        // A file take has no host start or end position.
        EXPECT_FALSE (processor().getStartPos().hasValue());
        EXPECT_FALSE (processor().getEndPos().hasValue());
        EXPECT_FALSE (processor().muteProcessed.load());

        // Away from the resampler's edges the level is the file's.
        EXPECT_NEAR (processor().recordBuffer.getSample (0, (int) row.length / 2), row.expectedSample, 1.0e-4f);
        EXPECT_TRUE (harness.editor().processButton().isEnabled());
    }
}

// The good file sets a one-second take of 0.25. Each bad file must leave its length of 44100 and
// its value in the middle.
TEST_F (StandaloneFileTest, UnusableFilesKeepThePreviousTakeAndSayWhy)
{
    const auto good = writeWav ("good.wav", 1, 44100.0, 44100, [] (int, juce::int64) { return 0.25f; });
    harness.editor().bottomPanel.buttonGroup.fileChosen (good);
    ASSERT_EQ (processor().recordBufferLen.load(), 44100);

    auto garbage = harness.home.getHome().getChildFile ("garbage.wav");
    // Starts like a RIFF header but is text, so no reader accepts it.
    garbage.replaceWithText ("RIFF but not really a wave file at all");

    // 90.5 s at 8 kHz is 724000 frames, just over the 90-second limit; the 90-second row of the
    // earlier test is accepted.
    const auto longFile = writeWav ("long.wav", 1, 8000.0, (juce::int64) (90.5 * 8000), [] (int, juce::int64) { return 0.1f; });
    const auto empty = writeWav ("empty.wav", 1, 44100.0, 0, [] (int, juce::int64) { return 0.0f; });
    const auto small = writeWav ("small.wav", 1, 44100.0, 1000, [] (int, juce::int64) { return 0.1f; });

    struct Row
    {
        juce::File file;
        const char* expectedStatus;
    };

    // A missing file, an empty file and a declared rate of 0 or 400000 all give the couldNotRead
    // status. Only the long file gives tooLong.
    const Row rows[] = {
        { garbage, AudioFileTakeLoader::couldNotReadText },
        { harness.home.getHome().getChildFile ("missing.wav"), AudioFileTakeLoader::couldNotReadText },
        { longFile, AudioFileTakeLoader::tooLongText },
        { empty, AudioFileTakeLoader::couldNotReadText },
        { withDeclaredRate (small, 0), AudioFileTakeLoader::couldNotReadText },
        { withDeclaredRate (small, 400000), AudioFileTakeLoader::couldNotReadText },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file.getFileName());
        harness.editor().bottomPanel.buttonGroup.fileChosen (row.file);
        drainMessages();

        EXPECT_EQ (processor().statusMessage, row.expectedStatus);
        EXPECT_EQ (processor().recordBufferLen.load(), 44100);
        EXPECT_FLOAT_EQ (processor().recordBuffer.getSample (0, 22050), 0.25f);
    }

    // A cancelled chooser changes nothing at all.
    processor().statusMessage = "kept";
    // An empty File stands for a cancelled chooser. The status stays without even draining
    // messages.
    harness.editor().bottomPanel.buttonGroup.fileChosen ({});
    EXPECT_EQ (processor().statusMessage, "kept");
}

TEST_F (StandaloneFileTest, AFileOpenedAfterARateChangeDuringAnUploadUploadsAtItsLengthAndPitch)
{
    // The session moves to 48 kHz while an upload reads the capture, which stays at 44.1 kHz.
    const auto first = writeWav ("first.wav", 1, 44100.0, 44100, [] (int, juce::int64) { return 0.25f; });
    harness.editor().bottomPanel.buttonGroup.fileChosen (first);
    // isProcessing is set while the rate changes, as during an upload, so the capture rate stays
    // at 44.1 kHz.
    processor().isProcessing = true;
    processor().prepareToPlay (48000.0, 512);
    processor().isProcessing = false;
    ASSERT_EQ (processor().captureRate.load(), 44100.0);

    // One second of 441 Hz at 44.1 kHz, opened after the upload: it becomes a take at 48 kHz.
    constexpr double frequency = 441.0;
    const auto tone = writeWav ("tone.wav", 1, 44100.0, 44100, [] (int, juce::int64 i)
    {
        return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / 44100.0);
    });
    harness.editor().bottomPanel.buttonGroup.fileChosen (tone);
    // One second of the file becomes 48000 samples at the new session rate.
    ASSERT_EQ (processor().recordBufferLen.load(), 48000);

    juce::MemoryBlock upload;
    AudioPluginAudioProcessor::UploadSource source;
    ASSERT_TRUE (processor().renderUploadTake (upload, source));

    juce::WavAudioFormat wav;
    // The stream reads the upload block in place. The block lives until the end of the test,
    // longer than the reader.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (upload, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, 44100) << "one second, as the file";

    // Its pitch, from the spacing of its upward zero crossings (the upload's chorus delays the tone
    // by a few milliseconds, which moves them all alike).
    juce::AudioBuffer<float> rendered (1, (int) reader->lengthInSamples);
    // Upward crossings are places where one sample is below zero and the next is at or above it.
    reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, false);
    std::vector<int> upwardCrossings;

    for (int i = 1; i < rendered.getNumSamples(); ++i)
        if (rendered.getSample (0, i - 1) < 0.0f && rendered.getSample (0, i) >= 0.0f)
            upwardCrossings.push_back (i);

    // About 441 crossings are expected in one second of 441 Hz, so more than 100 shows the tone
    // survived.
    ASSERT_GT (upwardCrossings.size(), 100u);
    const auto periods = (double) (upwardCrossings.size() - 1);
    // Frequency from the number of periods over the span they cover. For example, 440 periods from
    // 10 to 44010 give 44100 * 440 / 44000 = 441 Hz.
    EXPECT_NEAR (44100.0 * periods / (upwardCrossings.back() - upwardCrossings.front()), frequency, 1.0);
}

//==============================================================================
/** A processor whose capture is replaced one of the three ways, holding the previous take's result
    (installed and saved as an upload leaves it) until then.
*/
class ReplacedCaptureTest : public ::testing::Test
{
protected:
    // A processor without ARA, on the fixture's fake play head, at 48 kHz.
    void makePlain()
    {
        plain = std::make_unique<AudioPluginAudioProcessor>();
        plain->setPlayHead (&playHead);
        plain->prepareToPlay (48000.0, 512);
    }

    // The host type is set before binding, and a 2-second region at 48 kHz gives the selection
    // that doExperimentalAraShit captures.
    void makeBound()
    {
        hostType.emplace (juce::PluginHostType::UnknownHost);
        document = std::make_unique<AraTestDocument>();
        bound = std::make_unique<BoundProcessor> (*document);
        document->addRegion (document->addSource (numberedSamples (1, 2 * 48000), 48000.0), { 0.0, 2.0 });
        bound->prepare (48000.0, 512);
    }

    // The bound processor is used when there is one, otherwise the plain one.
    AudioPluginAudioProcessor& processor() { return bound != nullptr ? bound->get() : *plain; }

    /** The upload's hand-over: the converted take installed, then its file written and its path kept. */
    void processTheTake()
    {
        auto& p = processor();
        // A voice, as an upload would have.
        p.setVoiceChoice ("Warm", 3);

        juce::AudioBuffer<float> converted (1, 4800);
        for (int i = 0; i < converted.getNumSamples(); ++i)
            converted.setSample (0, i, 0.25f);

        // Installing with the current captureGeneration marks the result as belonging to the
        // capture now held; job.installed must be true for the rest to apply.
        const auto job = p.installUploadResult (converted, 48000.0, p.captureGeneration.load());
        ASSERT_TRUE (job.installed);

        juce::WavAudioFormat wav;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (job.file), 48000.0, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (converted, 0, converted.getNumSamples()));
        }

        p.resultFileSaved (job.take, job.file.getFullPathName(), 48000.0);
        resultFile = job.file;
    }

    // Only for the plain processor. It holds the callback lock around processBlock and moves the
    // fake play head to each block's position.
    void playBlock (juce::int64 position, bool playing)
    {
        playHead.position = playingAt (position, 48000.0, playing);
        auto block = makeRamp (2, 512, 0.25f);
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (plain->getCallbackLock());
        plain->processBlock (block, midi);
    }

    /** What the saved state names as the result, and whether a restart installs a converted take. */
    struct Restart
    {
        juce::String namedResult;
        bool installsAResult = false;
    };

    // Saves the state, reads the named result from its XML, and restores it into a new processor
    // prepared at 48 kHz. "?" stands for state that is not XML, so it never matches the empty name
    // the test expects.
    Restart restart()
    {
        juce::MemoryBlock state;
        processor().getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

        AudioPluginAudioProcessor restarted;
        restarted.prepareToPlay (48000.0, 512);
        restarted.setStateInformation (state.getData(), (int) state.getSize());

        return { xml != nullptr ? xml->getStringAttribute ("processedRecordingFilePath") : "?",
                 restarted.postCloudInputBuffer.getNumSamples() > 0 || restarted.prevProc.load() };
    }

    // Drains first so posted messages run while the processors exist, then destroys the bound
    // processor before its document. Each table row calls it, as does TearDown, so every row
    // starts fresh.
    void forgetProcessors()
    {
        drainMessages();
        plain.reset();
        bound.reset();
        document.reset();
        hostType.reset();
    }

    void TearDown() override { forgetProcessors(); }

    ScopedTemporaryHome home;
    FakePlayHead playHead;
    std::optional<ScopedHostType> hostType;
    std::unique_ptr<AudioPluginAudioProcessor> plain;
    std::unique_ptr<AraTestDocument> document;
    std::unique_ptr<BoundProcessor> bound;
    juce::File resultFile;
};

// Each row: process a take, show that a restart brings its result back, replace the capture, and
// show that the result is no longer named or installed. The file itself stays on disk.
TEST_F (ReplacedCaptureTest, ANewCaptureIsNeverSavedWithTheResultOfTheOneItReplaced)
{
    struct Row
    {
        const char* name;
        bool boundToARA;
        std::function<void()> replace;
    };

    const Row rows[] = {
        { "a take begins, and the host's stop ends it", false, [this]
          {
              // Armed, six playing blocks begin and fill a take, and a stopped block ends it.
              plain->recordArmed = true;
              for (juce::int64 position = 0; position < 6 * 512; position += 512)
                  playBlock (position, true);
              playBlock (6 * 512, false);
          } },
        { "a file is opened", false, [this]
          {
              // Half a second of silence at 44.1 kHz. The writer is reset so the file is complete
              // before it is loaded.
              auto file = home.getHome().getChildFile ("opened.wav");
              juce::WavAudioFormat wav;
              std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
              juce::AudioBuffer<float> samples (1, 22050);
              samples.clear();
              writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
              writer.reset();
              EXPECT_EQ (AudioFileTakeLoader::load (*plain, file), "");
          } },
        { "an ARA selection is captured", true, [this] { bound->get().doExperimentalAraShit(); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        forgetProcessors();
        // Each row builds the kind of processor its replacement needs.
        row.boundToARA ? makeBound() : makePlain();

        processTheTake();
        const auto before = restart();
        ASSERT_EQ (before.namedResult, resultFile.getFullPathName());
        ASSERT_TRUE (before.installsAResult);

        const auto generation = processor().captureGeneration.load();
        row.replace();
        drainMessages();
        // The generation must change, or the checks below would prove nothing about a replacement.
        ASSERT_NE (processor().captureGeneration.load(), generation) << "the capture was replaced";

        EXPECT_EQ (processor().processedRecordingFilePath, "");
        const auto after = restart();
        EXPECT_EQ (after.namedResult, "");
        EXPECT_FALSE (after.installsAResult);
        EXPECT_TRUE (resultFile.existsAsFile()) << "the result file stays";
    }
}

} // namespace
