#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "processor/PluginProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

/** The large display in the middle of the editor.

    While a take is recorded it draws a live wave whose size follows the input level (read from the
    processor's level FIFO once per display refresh). Otherwise it shows the active take (captured,
    or converted when that one plays) as a filled waveform cached in an image, the time still free
    and the take's credit cost, status and prompt texts, and the upload's progress bar. A converted
    take can be dragged out of it as a file, with a hint shown while the mouse rests on it.

    Everything here runs on the message thread; it reads the processor and never writes to it. What
    a state reload on the host's thread may replace is read under the processor's take-state lock.
*/
class AudioVisualizerComponent : public juce::Component,
                                 public juce::DragAndDropContainer,
                                 private juce::Timer
{
public:
    /** Rates from outside (a web page, a saved state) are clamped into this range before use. */
    static constexpr int maxCreditsPerSecond = 1'000'000;

    AudioVisualizerComponent (AudioPluginAudioProcessor& processor,
                              std::function<void (const std::string&)> messageCallback);
    ~AudioVisualizerComponent() override;

    /** Redraws the cached waveform of the active take at the component's size. */
    void renderWaveformImage();

    /** renderWaveformImage, then repaint. */
    void refreshWaveform();

    /** Forgets the live level and redraws: a recording starts. */
    void reset();

    /** Polls the level FIFO and repaints on every display refresh, until stopContinuousRepaint. */
    void startContinuousRepaint();

    /** Ends the display-synchronised repaint once a take has stopped. */
    void stopContinuousRepaint();

    bool isRepaintingContinuously() const noexcept { return vblankAttachment != nullptr; }

    //==============================================================================
    /** "Time Remaining: m:ss   |   Credits: n" for a take of the given length. */
    static juce::String timeAndCreditsText (double takeSeconds, int creditsPerSecond);

    /** The credits a take costs: at least 3 seconds are charged; nothing without a rate or a take.
        Computed in 64 bits after clamping both inputs, so no rate or length overflows it.
    */
    static juce::int64 creditsForTake (double takeSeconds, int creditsPerSecond);

    /** Draws n samples as a filled, mirrored waveform on the display's background: sample by sample
        while there are fewer than two per pixel, else one peak per pixel smoothed over 6-pixel steps.
        A null image for an empty size; a plain background for one sample or none.
    */
    static juce::Image drawWaveform (const float* samples, juce::int64 numSamples, int width, int height,
                                     juce::Colour takeColour);

    /** The text shown when there is no audio: the status when there is one, else the prompt. */
    static juce::String noAudioText (const juce::String& statusMessage, bool boundToARA);

    /** The drag hint for this processor's configuration. */
    juce::String getDragHintText() const;

    /** The escaped file:// address of the result file to offer for dragging, or "" when there is no
        result file on disk.
    */
    juce::String resultFileDragAddress() const;

    const juce::Image& getWaveformImage() const noexcept { return waveformImage; }
    float getPeakLevel() const noexcept { return peakLevel.load(); }
    const juce::TooltipWindow& getHintWindow() const noexcept { return hintWindow; }

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

protected:
    /** Hands the addresses to the system's drag and drop (copy only). A seam for tests, which
        cannot complete a system drag inside their own process.
    */
    virtual bool startExternalFileDrag (const juce::StringArray& fileAddresses);

private:
    friend struct AudioVisualizerTestAccess;

    void timerCallback() override;
    void pollLevelFifo();
    void drawProgressBar (juce::Graphics&, juce::Rectangle<int> area);
    void drawLiveWave (juce::Graphics&);
    void drawTimeAndCredits (juce::Graphics&, double takeSeconds);
    bool hasAudio() const;
    bool offersResultFile() const;
    void fadeHint (float targetAlpha, int milliseconds);
    void hideHint();

    AudioPluginAudioProcessor& processor;
    std::function<void (const std::string&)> messageCallback;

    std::atomic<float> peakLevel { 0.0f };
    float smoothedLevel = 0.0f;
    float wavePhase = 0.0f;

    juce::Image waveformImage;
    juce::Image progressBackground;

    juce::ComponentAnimator hintAnimator;
    juce::TooltipWindow hintWindow { this };
    juce::Point<int> lastMousePosition;

    std::unique_ptr<juce::VBlankAttachment> vblankAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioVisualizerComponent)
};
