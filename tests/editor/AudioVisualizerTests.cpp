#include "GuiTestSupport.h"
#include "support/TestSupport.h"

#include "editor/widgets/AudioVisualizerComponent.h"

#include <limits>

/** Reaches the display's private per-frame steps, so tests drive them by hand instead of waiting
    for a display refresh or a timer.
*/
struct AudioVisualizerTestAccess
{
    static void pollLevelFifo (AudioVisualizerComponent& v) { v.pollLevelFifo(); }
    static void timerTick (AudioVisualizerComponent& v)     { v.timerCallback(); }
};

namespace
{
using namespace yelt::test;

/** Records the drags the display starts instead of handing them to the windowing system, which
    cannot finish a drag inside its own process.
*/
class DragRecordingVisualizer final : public AudioVisualizerComponent
{
public:
    using AudioVisualizerComponent::AudioVisualizerComponent;

    std::vector<juce::StringArray> drags;

protected:
    bool startExternalFileDrag (const juce::StringArray& addresses) override
    {
        drags.push_back (addresses);
        return true;
    }
};

bool isReddish (juce::Colour c)  { return c.getRed() > c.getBlue() + 40 && c.getRed() > c.getGreen() + 40; }
bool isBluish (juce::Colour c)   { return c.getBlue() > c.getRed() + 40 && c.getBlue() > c.getGreen() + 40; }
bool isOrangish (juce::Colour c) { return c.getRed() > 180 && c.getGreen() > 60 && c.getBlue() < 120; }

class AudioVisualizerTest : public ::testing::Test
{
protected:
    AudioVisualizerTest()
    {
        visualizer.setSize (400, 200);
    }

    void setCapturedTake (int numSamples, float value)
    {
        juce::FloatVectorOperations::fill (processor.recordBuffer.getWritePointer (0), value, numSamples);
        processor.recordBufferLen = numSamples;
        processor.lenSecs = numSamples / 48000.0;
    }

    void setConvertedTake (int numSamples, float value)
    {
        processor.postCloudInputBuffer.setSize (1, numSamples);
        processor.postCloudInputBuffer.clear();
        juce::FloatVectorOperations::fill (processor.postCloudInputBuffer.getWritePointer (0), value, numSamples);
    }

    void pushLevels (std::initializer_list<float> levels)
    {
        for (auto level : levels)
        {
            const auto scope = processor.levelFifo.write (1);
            scope.forEach ([&] (int index) { processor.levelFifoBuffer[(size_t) index] = level; });
        }
    }

    /** Paints enough frames for the smoothed level to settle, then measures how far the live wave
        strays from the centre line.
    */
    int liveWaveSpread()
    {
        juce::Image frame;

        for (int i = 0; i < 200; ++i)
            frame = paintedFrame();

        auto spread = 0;

        for (int x = 0; x < frame.getWidth(); ++x)
            for (int y = 0; y < frame.getHeight(); ++y)
                if (isReddish (frame.getPixelAt (x, y)))
                    spread = juce::jmax (spread, std::abs (y - frame.getHeight() / 2));

        return spread;
    }

    juce::Image paintedFrame()
    {
        return visualizer.createComponentSnapshot (visualizer.getLocalBounds());
    }

    AudioPluginAudioProcessor processor;
    DragRecordingVisualizer visualizer { processor, [] (const std::string&) {} };
};


TEST_F (AudioVisualizerTest, WaveformShowsTheTakeChosenByMuteProcessed)
{
    setCapturedTake (48000, 0.5f);
    setConvertedTake (48000, 0.5f);

    processor.muteProcessed = false;
    visualizer.renderWaveformImage();
    EXPECT_TRUE (isReddish (visualizer.getWaveformImage().getPixelAt (200, 80)));

    processor.muteProcessed = true;
    visualizer.renderWaveformImage();
    EXPECT_TRUE (isBluish (visualizer.getWaveformImage().getPixelAt (200, 80)));

    // The converted take is the active one even when it is silent while the captured one is loud.
    setConvertedTake (48000, 0.0f);
    visualizer.renderWaveformImage();
    EXPECT_FALSE (isReddish (visualizer.getWaveformImage().getPixelAt (200, 80)));
}

TEST_F (AudioVisualizerTest, WaveformImageEdgeSizes)
{
    const auto background = juce::Colour (0xff010305);

    // One sample: a plain background.
    setCapturedTake (1, 0.9f);
    visualizer.renderWaveformImage();
    EXPECT_EQ (visualizer.getWaveformImage().getPixelAt (200, 50), background);

    // As many samples as pixels (drawn sample by sample) and twice as many (one peak per pixel)
    // both reach 80 % of the half height for a full-scale take.
    for (auto samples : { 400, 800 })
    {
        setCapturedTake (samples, 1.0f);
        visualizer.renderWaveformImage();
        const auto& image = visualizer.getWaveformImage();
        EXPECT_TRUE (isReddish (image.getPixelAt (200, 100 - 75))) << samples;
        EXPECT_EQ (image.getPixelAt (200, 100 - 85), background) << samples;
    }

    // The captured take's count can point past a buffer the ARA capture replaced: only what is
    // there is read.
    processor.recordBuffer.setSize (1, 100);
    processor.recordBuffer.clear();
    processor.recordBufferLen = 5000;
    visualizer.renderWaveformImage();
    EXPECT_TRUE (visualizer.getWaveformImage().isValid());

    visualizer.setSize (0, 200);
    EXPECT_FALSE (visualizer.getWaveformImage().isValid());
}

TEST_F (AudioVisualizerTest, SamplesThatAreNoNumbersOrEndlessStayInsideTheDrawing)
{
    const auto background = juce::Colour (0xff010305);
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    // Drawn sample by sample (400) and one peak per pixel (800): the first half endless or far
    // beyond full scale, the second half NaN.
    for (auto samples : { 400, 800 })
    {
        setCapturedTake (samples, nan);
        auto* take = processor.recordBuffer.getWritePointer (0);

        for (int i = 0; i < samples / 2; ++i)
            take[i] = i % 3 == 0 ? inf : (i % 3 == 1 ? -inf : -1.0e30f);

        visualizer.renderWaveformImage();
        const auto& image = visualizer.getWaveformImage();

        // The loud half reaches the image's top and bottom rows, the NaN half only the centre line.
        EXPECT_TRUE (isReddish (image.getPixelAt (100, 1))) << samples;
        EXPECT_TRUE (isReddish (image.getPixelAt (100, 198))) << samples;
        EXPECT_EQ (image.getPixelAt (300, 100 - 20), background) << samples;
        EXPECT_EQ (image.getPixelAt (300, 100 + 20), background) << samples;
    }
}

struct TakeTextCase
{
    double seconds;
    int cps;
    const char* expected;
};

TEST (AudioVisualizerText, TimeLeftAndCreditCost)
{
    const TakeTextCase cases[] = {
        { 12.2, 5,  "Time Remaining: 1:17   |   Credits: 65" },
        { 2.0,  5,  "Time Remaining: 1:28   |   Credits: 15" }, // charged for at least 3 seconds
        { 10.0, 0,  "Time Remaining: 1:20   |   Credits: 0" },
        { 25.0, 3,  "Time Remaining: 1:05   |   Credits: 75" },
        { 90.0, 5,  "Time Remaining: 0:00   |   Credits: 450" },
        { 0.0,  5,  "Time Remaining: 1:30   |   Credits: 0" },
        { 89.01, 1, "Time Remaining: 0:00   |   Credits: 90" },
        // A rate from a web page or saved state is clamped, and the cost is 64-bit.
        { 90.0, std::numeric_limits<int>::max(), "Time Remaining: 0:00   |   Credits: 90000000" },
        { 90.0, -7, "Time Remaining: 0:00   |   Credits: 0" },
        // Lengths that no take has do not overflow either.
        { 1.0e300, 5, "Time Remaining: 0:00   |   Credits: 5000000" },
        { std::numeric_limits<double>::quiet_NaN(), 5, "Time Remaining: 1:30   |   Credits: 0" },
        { -4.0, 5, "Time Remaining: 1:30   |   Credits: 0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioVisualizerComponent::timeAndCreditsText (c.seconds, c.cps), juce::String (c.expected))
            << c.seconds << " s at " << c.cps;

    EXPECT_EQ (AudioVisualizerComponent::creditsForTake (90.0, AudioVisualizerComponent::maxCreditsPerSecond),
               (juce::int64) 90 * AudioVisualizerComponent::maxCreditsPerSecond);
}

TEST (AudioVisualizerText, NoAudioShowsTheStatusElseThePrompt)
{
    EXPECT_EQ (AudioVisualizerComponent::noAudioText ({}, false), "Please record audio");
    EXPECT_EQ (AudioVisualizerComponent::noAudioText ({}, true), "ARA Mode: Please capture audio");
    EXPECT_EQ (AudioVisualizerComponent::noAudioText ("Please make a timeline selection in Pro Tools", true),
               "Please make a timeline selection in Pro Tools");
}

TEST_F (AudioVisualizerTest, StatusLineDimsTheWaveformAndPromptShowsWithoutAudio)
{
    // Without audio the prompt is drawn in the middle.
    const auto prompt = paintedFrame();
    auto brightestInMiddleRow = 0.0f;

    for (int x = 0; x < 400; ++x)
        for (int y = 90; y < 110; ++y)
            brightestInMiddleRow = juce::jmax (brightestInMiddleRow, prompt.getPixelAt (x, y).getBrightness());

    EXPECT_GT (brightestInMiddleRow, 0.5f);

    setCapturedTake (48000, 0.5f);
    visualizer.renderWaveformImage();
    const auto plain = paintedFrame().getPixelAt (40, 80);

    processor.statusMessage = "Connection failed";
    const auto dimmed = paintedFrame().getPixelAt (40, 80);

    EXPECT_TRUE (isReddish (plain));
    EXPECT_LT (dimmed.getBrightness(), plain.getBrightness() - 0.05f);
}

TEST_F (AudioVisualizerTest, ProgressBarFollowsUploadStateAndProgress)
{
    setCapturedTake (48000, 1.0f); // the waveform fills the bar's rows, so any dimming shows
    visualizer.renderWaveformImage();
    processor.isProcessing = true;

    // 400 x 200: the bar runs from x 80 to 320 at y 140 to 160.
    const juce::Point<int> leftOfBar { 100, 150 }, rightOfBar { 300, 150 };

    processor.uploadState = UploadState::idle; // an upload that has not started: nothing over the waveform
    processor.uploadProgress = 0.5f;
    const auto idle = paintedFrame();
    EXPECT_EQ (idle.getPixelAt (leftOfBar.x, leftOfBar.y), visualizer.getWaveformImage().getPixelAt (leftOfBar.x, leftOfBar.y));

    processor.uploadState = UploadState::uploading;
    processor.uploadMessage = "Processing...";
    const auto halfway = paintedFrame();
    EXPECT_TRUE (isOrangish (halfway.getPixelAt (leftOfBar.x, leftOfBar.y)));
    EXPECT_FALSE (isOrangish (halfway.getPixelAt (rightOfBar.x, rightOfBar.y)));

    processor.uploadProgress = 1.0f;
    const auto done = paintedFrame();
    EXPECT_TRUE (isOrangish (done.getPixelAt (rightOfBar.x, rightOfBar.y)));
}

TEST_F (AudioVisualizerTest, LiveLevelComesFromTheFifo)
{
    pushLevels ({ 0.2f, 0.7f, 0.4f });
    AudioVisualizerTestAccess::pollLevelFifo (visualizer);
    EXPECT_FLOAT_EQ (visualizer.getPeakLevel(), 0.7f);
    EXPECT_EQ (processor.levelFifo.getNumReady(), 0);

    // Nothing new: the peak decays by 0.95.
    AudioVisualizerTestAccess::pollLevelFifo (visualizer);
    EXPECT_FLOAT_EQ (visualizer.getPeakLevel(), 0.665f);

    // Values below 0 (silence below the floor) read as 0.
    pushLevels ({ -0.5f });
    AudioVisualizerTestAccess::pollLevelFifo (visualizer);
    EXPECT_EQ (visualizer.getPeakLevel(), 0.0f);

    // Absurd input (an infinite or not-a-number level) is held to the top of the range.
    pushLevels ({ std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() });
    AudioVisualizerTestAccess::pollLevelFifo (visualizer);
    EXPECT_EQ (visualizer.getPeakLevel(), 2.0f);

    pushLevels ({ 0.9f });
    AudioVisualizerTestAccess::pollLevelFifo (visualizer);
    visualizer.reset();
    EXPECT_EQ (visualizer.getPeakLevel(), 0.0f);

    // While recording, the live wave opens up with the level (the smoothing takes some frames).
    processor.recordData = true;
    const auto quietSpread = liveWaveSpread();

    pushLevels ({ 1.0f });
    AudioVisualizerTestAccess::pollLevelFifo (visualizer);
    const auto loudSpread = liveWaveSpread();

    EXPECT_LE (quietSpread, 3);
    EXPECT_GT (loudSpread, 20);
    processor.recordData = false;
}

TEST_F (AudioVisualizerTest, DisplaySynchronisedRepaintStopsWhenTheTakeStops)
{
    ScopedOnDesktop onDesktop { visualizer, { 40, 40, 400, 200 } };

    visualizer.startContinuousRepaint();
    EXPECT_TRUE (visualizer.isRepaintingContinuously());

    // The display refresh polls the FIFO by itself.
    pushLevels ({ 0.6f });
    EXPECT_TRUE (runMessagesUntil ([&] { return processor.levelFifo.getNumReady() == 0; }));
    EXPECT_GT (visualizer.getPeakLevel(), 0.0f); // later refreshes may already have decayed it
    EXPECT_LE (visualizer.getPeakLevel(), 0.6f);

    visualizer.stopContinuousRepaint();
    EXPECT_FALSE (visualizer.isRepaintingContinuously());

    pushLevels ({ 0.3f });
    runMessagesFor (150);
    EXPECT_EQ (processor.levelFifo.getNumReady(), 1); // nobody polls any more

    // A display created while a take records starts polling straight away.
    processor.recordData = true;
    AudioVisualizerComponent whileRecording (processor, [] (const std::string&) {});
    EXPECT_TRUE (whileRecording.isRepaintingContinuously());
    processor.recordData = false;
}

//==============================================================================
class AudioVisualizerDragTest : public AudioVisualizerTest
{
protected:
    AudioVisualizerDragTest()
    {
        setConvertedTake (48000, 0.5f);
        processor.muteProcessed = true;
        processor.processedRecordingFilePath = resultFile.getFullPathName();
    }

    void dragAcross (juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        mouse.moveTo ({ 50.0f, 50.0f });
        mouse.press ({ 50.0f, 50.0f }, button);
        mouse.dragTo ({ 90.0f, 70.0f }, button);
        mouse.release ({ 90.0f, 70.0f });
    }

    ScopedTemporaryHome home;
    juce::File resultFile = home.getHome().getChildFile ("Processed folder")
                                .getChildFile (juce::CharPointer_UTF8 ("Yelt_2024_01_02_\xc3\x89lan Voice.wav"));
    ScopedOnDesktop onDesktop { visualizer, { 40, 40, 400, 200 } };
    PeerMouse mouse { visualizer };
};

TEST_F (AudioVisualizerDragTest, DragOffersOnlyAnExistingResultFileAsAnEscapedAddress)
{
    dragAcross();
    EXPECT_TRUE (visualizer.drags.empty()); // no file on disk yet

    ASSERT_TRUE (resultFile.create());
    dragAcross();
    ASSERT_EQ (visualizer.drags.size(), 1u);
    ASSERT_EQ (visualizer.drags[0].size(), 1);

    const auto address = visualizer.drags[0][0];
    EXPECT_TRUE (address.startsWith ("file:///"));
    EXPECT_TRUE (address.endsWith ("/Processed%20folder/Yelt_2024_01_02_%C3%89lan%20Voice.wav")) << address;
    EXPECT_EQ (juce::URL (address).getLocalFile(), resultFile);
}

TEST_F (AudioVisualizerDragTest, NoDragWithTheRightButtonDuringAnUploadOrWithoutAConvertedTake)
{
    ASSERT_TRUE (resultFile.create());

    dragAcross (juce::ModifierKeys::rightButtonModifier);

    processor.isProcessing = true;
    dragAcross();
    processor.isProcessing = false;

    processor.muteProcessed = false;
    dragAcross();

    EXPECT_TRUE (visualizer.drags.empty());
}

TEST_F (AudioVisualizerDragTest, HintShowsOnlyOverAConvertedTakeAndNotDuringAnUpload)
{
    // The timer asks where the real pointer is, which synthetic events do not move: put it there.
    ScopedRealPointerAt pointer (visualizer.localPointToGlobal (juce::Point<int> { 61, 60 }));

    mouse.moveTo ({ 60.0f, 60.0f });
    mouse.moveTo ({ 61.0f, 60.0f });
    AudioVisualizerTestAccess::timerTick (visualizer);
    EXPECT_TRUE (visualizer.getHintWindow().isVisible());
    EXPECT_EQ (visualizer.getDragHintText(), "Drag to export to DAW");

    // Pressing hides it.
    mouse.press ({ 61.0f, 60.0f });
    mouse.release ({ 61.0f, 60.0f });
    EXPECT_FALSE (visualizer.getHintWindow().isVisible());

    processor.isProcessing = true;
    mouse.moveTo ({ 62.0f, 60.0f });
    AudioVisualizerTestAccess::timerTick (visualizer);
    EXPECT_FALSE (visualizer.getHintWindow().isVisible());
    processor.isProcessing = false;

    processor.muteProcessed = false;
    mouse.moveTo ({ 63.0f, 60.0f });
    AudioVisualizerTestAccess::timerTick (visualizer);
    EXPECT_FALSE (visualizer.getHintWindow().isVisible());
}

} // namespace
