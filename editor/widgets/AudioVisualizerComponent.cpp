/*
 * Draws the editor's central display from the processor's state and lets a converted take be
 * dragged out as a file. While recording, a display-refresh attachment polls the level FIFO into
 * peakLevel and repaints, and paint eases that level into a moving wave. Otherwise
 * renderWaveformImage caches the active take as an image, and paint overlays it with prompt,
 * status, progress and time-and-credit text. One timer serves as the idle repaint tick and, once
 * the mouse moves over a draggable take, as the delay before the drag hint fades in.
 */
#include "editor/widgets/AudioVisualizerComponent.h"

#include <cmath>
#include <vector>

namespace
{
    const juce::Colour backgroundColour { 0xff010305 };
    const juce::Colour capturedTakeColour { 0xffc73234 };
    const juce::Colour convertedTakeColour { 0xff5757df };
    const juce::Colour timeTextColour { 0xaaf0f0f0 };
    const juce::Colour promptTextColour { 0xfff0f0f0 };
    const juce::Colour dimColour { 0x40000000 };

    constexpr int idleTimerMs = 16;
    constexpr int hintDelayMs = 250;
    // The take length the remaining time counts down from: a take of 12.2 s leaves 77 s, shown as
    // 1:17.
    constexpr double longestTakeSeconds = 90.0;
    // Lengths past this are nonsense from outside; clamping keeps the arithmetic in range.
    constexpr double longestCountedSeconds = 1.0e6;

    juce::Font spacedFont (float height)
    {
        return juce::Font (juce::FontOptions (height, juce::Font::plain)).withExtraKerningFactor (0.05f);
    }

    // Rounds up to whole seconds, so 12.2 s becomes 13; a NaN, infinite, zero or negative length
    // counts as 0.
    juce::int64 wholeSeconds (double takeSeconds)
    {
        if (! std::isfinite (takeSeconds) || takeSeconds <= 0.0)
            return 0;

        return (juce::int64) std::ceil (juce::jmin (takeSeconds, longestCountedSeconds));
    }

    /** How far a sample is drawn from the centre line, in full-scale units. A host's input can be
        anything: NaN is drawn as silence, and the drawing ends at the image's edge (an infinite
        sample included), so every point of the outline is a real coordinate inside the image.
    */
    float drawnMagnitude (float sample)
    {
        // The drawing scale is 0.8 of the half-height, so a magnitude of 1.25 reaches exactly the
        // top or bottom edge.
        constexpr auto edgeOfImage = 1.0f / 0.8f;
        return std::isnan (sample) ? 0.0f : juce::jmin (std::abs (sample), edgeOfImage);
    }

    float drawnSample (float sample)
    {
        return sample < 0.0f ? -drawnMagnitude (sample) : drawnMagnitude (sample);
    }

    /** The largest magnitude of each pixel's samples; t is samples per pixel (at least 2). */
    std::vector<float> peaksPerPixel (const float* samples, juce::int64 n, float t, float scale)
    {
        std::vector<float> peaks;

        // Pixel i covers samples floor(i*t) to floor((i+1)*t), at least one and never past n: with
        // n = 10 and t = 2.5 that is 0-1, 2-4, 5-6 and 7-9.
        for (juce::int64 i = 0;; ++i)
        {
            const auto first = (juce::int64) ((float) i * t);

            if (first >= n)
                break;

            const auto last = (juce::int64) ((float) (i + 1) * t);
            const auto end = first + juce::jmin (last > first ? last - first : (juce::int64) 1, n - first);
            auto peak = 0.0f;

            for (auto j = first; j < end; ++j)
                peak = juce::jmax (peak, drawnMagnitude (samples[j]));

            peaks.push_back (peak * scale);
        }

        return peaks;
    }

    juce::Path topOutline (const float* samples, juce::int64 n, int width, float centre, float scale)
    {
        juce::Path outline;
        const auto t = (float) n / (float) width;

        // Under two samples per pixel, each sample gets its own vertex at x = i / t; 300 samples
        // over 200 pixels give t = 1.5 and put sample 150 at x = 100.
        if (t < 2.0f)
        {
            outline.startNewSubPath (0.0f, centre - scale * drawnSample (samples[0]));

            for (juce::int64 i = 1; i < n; ++i)
                outline.lineTo ((float) i / t, centre - scale * drawnSample (samples[i]));

            return outline;
        }

        const auto peaks = peaksPerPixel (samples, n, t, scale);

        if (peaks.size() < 2)
            return outline;

        const auto lastIndex = peaks.size() - 1;
        outline.startNewSubPath (0.0f, centre - peaks[0]);

        // Each step uses peak k as its control point and ends halfway to peak e, six on or the
        // last one; with 14 peaks the ends fall at x = 3, 9 and 12.5, and the lineTo below reaches
        // 13.
        for (size_t k = 0; k < lastIndex; k += 6)
        {
            const auto e = juce::jmin (k + 6, lastIndex);
            outline.quadraticTo ((float) k, centre - peaks[k],
                                 (float) (k + e) / 2.0f, centre - (peaks[k] + peaks[e]) / 2.0f);
        }

        outline.lineTo ((float) lastIndex, centre - peaks[lastIndex]);
        return outline;
    }

    /** The top outline, then back along its mirror image below the centre line. */
    juce::Path mirroredShape (juce::Path top, float height)
    {
        auto mirror = top;
        mirror.applyTransform (juce::AffineTransform::verticalFlip (height));

        std::vector<juce::Point<float>> mirrorPoints;

        // The mirror is flattened into points so it can be walked backwards: the first segment
        // adds its start, and every segment adds its end.
        for (juce::PathFlatteningIterator it (mirror); it.next();)
        {
            if (mirrorPoints.empty())
                mirrorPoints.emplace_back (it.x1, it.y1);

            mirrorPoints.emplace_back (it.x2, it.y2);
        }

        // Appended in reverse, the mirror runs right to left below the centre, so closing the
        // subpath encloses the area between both outlines.
        for (auto p = mirrorPoints.rbegin(); p != mirrorPoints.rend(); ++p)
            top.lineTo (*p);

        top.closeSubPath();
        return top;
    }
}

//==============================================================================
AudioVisualizerComponent::AudioVisualizerComponent (AudioPluginAudioProcessor& p,
                                                    std::function<void (const std::string&)> callback)
    : processor (p), messageCallback (std::move (callback))
{
    setOpaque (true);

    hintWindow.setOpaque (false);
    hintWindow.setInterceptsMouseClicks (false, false);
    hintWindow.setAlpha (0.0f);

    // Until mouseMove reuses it as the hint delay, this timer ticks about 60 times a second so
    // timerCallback can repaint a recording.
    startTimer (idleTimerMs);

    if (processor.recordData)
        startContinuousRepaint();
}

AudioVisualizerComponent::~AudioVisualizerComponent()
{
    stopTimer();
    vblankAttachment.reset();
}

//==============================================================================
void AudioVisualizerComponent::startContinuousRepaint()
{
    if (vblankAttachment != nullptr)
        return;

    vblankAttachment = std::make_unique<juce::VBlankAttachment> (this, [this]
    {
        pollLevelFifo();
        repaint();
    });
}

void AudioVisualizerComponent::stopContinuousRepaint()
{
    vblankAttachment.reset();
}

void AudioVisualizerComponent::pollLevelFifo()
{
    auto& fifo = processor.levelFifo;
    const auto ready = fifo.getNumReady();

    // With nothing new, the peak decays 5% per refresh, so the wave settles once input stops: 1.0
    // falls to about 0.36 after 20 refreshes.
    if (ready <= 0)
    {
        peakLevel = peakLevel.load() * 0.95f;
        return;
    }

    // The host's input can be anything, even infinite; a level outside 0..2 (+60 dB) would leave the
    // smoothed level, and the wave drawn from it, stuck for the rest of the take.
    constexpr auto maxLevel = 2.0f;
    auto loudest = 0.0f;
    const auto scope = fifo.read (ready);

    scope.forEach ([&] (int index)
    {
        const auto level = processor.levelFifoBuffer[(size_t) index];

        // NaN and negative infinity are skipped, positive infinity counts as the ceiling, and
        // finite levels are clipped to it.
        if (std::isfinite (level))
            loudest = juce::jmax (loudest, juce::jmin (level, maxLevel));
        else if (level > 0.0f)
            loudest = maxLevel;
    });

    // The loudest entry replaces the previous peak rather than joining it, so each refresh shows
    // only its own batch.
    peakLevel = loudest;
}

void AudioVisualizerComponent::reset()
{
    peakLevel = 0.0f;
    smoothedLevel = 0.0f;
    wavePhase = 0.0f;
    renderWaveformImage();
    repaint();
}

void AudioVisualizerComponent::refreshWaveform()
{
    renderWaveformImage();
    repaint();
}

//==============================================================================
juce::Image AudioVisualizerComponent::drawWaveform (const float* samples, juce::int64 n, int width, int height,
                                                    juce::Colour takeColour)
{
    if (width < 1 || height < 1)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Graphics g (image);
    g.fillAll (backgroundColour);

    if (samples == nullptr || n <= 1)
        return image;

    const auto centre = (float) height * 0.5f;
    // The scale makes a 1.25 full-scale sample touch the edge: on a 100-pixel image the centre is
    // 50, the scale 40, and 1.25 * 40 = 50.
    const auto scale = centre * 0.8f;
    const auto top = topOutline (samples, n, width, centre, scale);

    if (top.isEmpty())
        return image;

    const auto shape = mirroredShape (top, (float) height);
    const auto box = shape.getBounds();

    // Both gradient ends sit on the shape's own top and bottom, with a slightly more transparent
    // stop 80% of the way down.
    juce::ColourGradient fill (takeColour.withAlpha ((juce::uint8) 0x99), 0.0f, box.getY(),
                               takeColour.withAlpha ((juce::uint8) 0x99), 0.0f, box.getBottom(), false);
    fill.addColour (0.8, takeColour.withAlpha ((juce::uint8) 0x8c));
    g.setGradientFill (fill);
    g.fillPath (shape);

    g.setColour (takeColour.withBrightness (0.7f));
    g.strokePath (shape, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    return image;
}

void AudioVisualizerComponent::renderWaveformImage()
{
    // A state reload on the host's thread neither replaces nor frees a take while it is drawn.
    const juce::ScopedLock lock (processor.getTakeStateLock());
    const auto converted = processor.muteProcessed.load();
    const auto& source = converted ? processor.postCloudInputBuffer : processor.recordBuffer;
    // The captured take counts recordBufferLen samples; clamping into 0..available keeps that
    // count from reading past the buffer, and a buffer with no channels passes null and draws only
    // the background. Only channel 0 is drawn.
    const auto wanted = converted ? (juce::int64) source.getNumSamples() : processor.recordBufferLen.load();
    const auto available = source.getNumChannels() > 0 ? (juce::int64) source.getNumSamples() : 0;

    waveformImage = drawWaveform (available > 0 ? source.getReadPointer (0) : nullptr,
                                  juce::jlimit ((juce::int64) 0, available, wanted),
                                  getWidth(), getHeight(),
                                  converted ? convertedTakeColour : capturedTakeColour);
}

void AudioVisualizerComponent::resized()
{
    renderWaveformImage();
    // Clearing the cached progress background makes drawProgressBar rebuild it at the new size.
    progressBackground = {};
}

//==============================================================================
juce::int64 AudioVisualizerComponent::creditsForTake (double takeSeconds, int creditsPerSecond)
{
    // A 1.2 s take at 5 credits per second counts 2 seconds, raised to the 3-second minimum: 15
    // credits.
    const auto rate = (juce::int64) juce::jlimit (0, maxCreditsPerSecond, creditsPerSecond);
    const auto seconds = wholeSeconds (takeSeconds);

    if (rate < 1 || seconds < 1)
        return 0;

    return rate * juce::jmax ((juce::int64) 3, seconds);
}

juce::String AudioVisualizerComponent::timeAndCreditsText (double takeSeconds, int creditsPerSecond)
{
    // Seconds under ten are zero-padded, so 85 s used leaves 0:05; past 90 s the text stays at
    // 0:00.
    const auto remaining = juce::jmax ((juce::int64) 0, (juce::int64) longestTakeSeconds - wholeSeconds (takeSeconds));
    const auto minutes = remaining / 60;
    const auto seconds = remaining % 60;

    return "Time Remaining: " + juce::String (minutes) + (seconds < 10 ? ":0" : ":") + juce::String (seconds)
         + "   |   Credits: " + juce::String (creditsForTake (takeSeconds, creditsPerSecond));
}

juce::String AudioVisualizerComponent::noAudioText (const juce::String& statusMessage, bool boundToARA)
{
    if (statusMessage.isNotEmpty())
        return statusMessage;

    return boundToARA ? "ARA Mode: Please capture audio" : "Please record audio";
}

bool AudioVisualizerComponent::hasAudio() const
{
    return processor.muteProcessed ? processor.postCloudInputBuffer.getNumSamples() > 0
                                   : processor.recordBufferLen.load() != 0;
}

void AudioVisualizerComponent::drawTimeAndCredits (juce::Graphics& g, double takeSeconds)
{
    const auto area = getLocalBounds().reduced (36, 8);

    g.setFont (spacedFont (12.5f));
    g.setColour (timeTextColour);
    g.drawText (timeAndCreditsText (takeSeconds, processor.getVoiceChoice().cps), area, juce::Justification::bottomRight, true);
}

void AudioVisualizerComponent::drawLiveWave (juce::Graphics& g)
{
    // One-pole smoothing: each paint moves 5% of the way to the peak, so from rest a steady peak
    // of 1.0 gives 0.05, then 0.0975.
    smoothedLevel = peakLevel.load() * (1.0f - 0.95f) + smoothedLevel * 0.95f;

    constexpr auto twoPi = juce::MathConstants<float>::twoPi;
    wavePhase += 0.025f;

    if (wavePhase > twoPi)
        wavePhase -= twoPi;

    const auto width = (float) getWidth();
    const auto centre = (float) getHeight() * 0.5f;
    // The amplitude is 40% of the half-height per unit of level; pollLevelFifo caps the level at
    // 2, so it reaches at most 80%.
    const auto amplitude = juce::jlimit (0.0f, centre, smoothedLevel * centre * 0.4f);

    juce::Path wave;
    wave.startNewSubPath (0.0f, centre);

    for (int x = 0; x < getWidth(); ++x)
    {
        const auto position = (float) x / width;
        // Four cycles span the width under a half-sine envelope that is zero at both ends, so the
        // wave meets the centre line at each edge.
        const auto envelope = std::sin (position * juce::MathConstants<float>::pi);
        wave.lineTo ((float) x, centre - std::sin (position * twoPi * 4.0f + wavePhase) * amplitude * envelope);
    }

    g.setColour (capturedTakeColour);
    // The stroke thickens with level: 1.3 px at rest, about 2.73 px at level 1.
    g.strokePath (wave, juce::PathStrokeType ((smoothedLevel * 1.1f + 1.0f) * 1.3f,
                                              juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void AudioVisualizerComponent::paint (juce::Graphics& g)
{
    // The take, its length and which one is active, as one group (see renderWaveformImage).
    const juce::ScopedLock lock (processor.getTakeStateLock());

    g.fillAll (backgroundColour);

    const auto boundToARA = processor.isBoundToARA();

    // While recording, only the live wave and, outside ARA, the time and credits are drawn.
    if (processor.recordData)
    {
        drawLiveWave (g);

        if (! boundToARA)
            drawTimeAndCredits (g, processor.lenSecs);

        return;
    }

    if (waveformImage.isValid())
        g.drawImage (waveformImage, getLocalBounds().toFloat());

    if (! hasAudio())
    {
        g.setFont (juce::Font (juce::FontOptions (14.0f)));
        g.setColour (promptTextColour);
        g.drawFittedText (noAudioText (processor.statusMessage, boundToARA), getLocalBounds(),
                          juce::Justification::centred, 2);
        return;
    }

    // During processing the progress bar replaces the status and time texts.
    if (processor.isProcessing)
    {
        drawProgressBar (g, getLocalBounds());
        return;
    }

    if (processor.statusMessage.isNotEmpty())
    {
        g.fillAll (dimColour);
        g.setColour (juce::Colours::white);
        g.drawText (processor.statusMessage, getLocalBounds(), juce::Justification::centred, false);
    }

    if (boundToARA)
    {
        // In ARA mode, time and credits wait until araLenSecs is positive.
        if (processor.araLenSecs > 0.0)
            drawTimeAndCredits (g, processor.araLenSecs);
    }
    else
    {
        drawTimeAndCredits (g, processor.lenSecs);
    }
}

void AudioVisualizerComponent::drawProgressBar (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (processor.uploadState.load() == UploadState::idle)
        return;

    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto barWidth = (float) w * 0.6f;
    const auto barLeft = (float) (x + w / 2) - barWidth * 0.5f;
    // The bar's top is three quarters down the area less 10 px: a 200-px area at y = 0 gives 100 +
    // 50 - 10 = 140.
    const auto barTop = (float) (y + h / 2 + juce::jmax (0, h / 2) / 2 - 10);
    constexpr auto barHeight = 20.0f;
    constexpr auto corner = 5.0f;

    // The dim layer and empty track are cached and rebuilt only when the area's size changes; the
    // translation lets the drawing use the area's coordinates while the image starts at 0,0.
    if (! progressBackground.isValid() || progressBackground.getBounds() != area.withZeroOrigin())
    {
        progressBackground = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        juce::Graphics bg (progressBackground);
        bg.addTransform (juce::AffineTransform::translation ((float) -x, (float) -y));

        bg.setColour (dimColour);
        bg.fillRect (area);
        bg.setColour (juce::Colour (0x33fffafa));
        bg.fillRoundedRectangle (barLeft, barTop, barWidth, barHeight, corner);
        bg.setGradientFill (juce::ColourGradient (juce::Colour (0x1affffff), 0.0f, barTop,
                                                  juce::Colour (0x00ffffff), 0.0f, barTop + 10.0f, false));
        bg.fillRoundedRectangle (barLeft, barTop, barWidth, 10.0f, corner);
    }

    if (! g.isClipEmpty())
        g.drawImageAt (progressBackground, x, y);

    // Only the fill is drawn on each paint: its width is upload progress times bar width, kept
    // non-negative, with its gradient running from bottom-left to the fill's top-right.
    const auto fillWidth = juce::jmax (0.0f, processor.uploadProgress.load() * barWidth);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe6945a), barLeft, barTop + barHeight,
                                             juce::Colour (0xffdb5a5a), barLeft + fillWidth, barTop, false));
    g.fillRoundedRectangle (barLeft, barTop, fillWidth, barHeight, corner);

    g.setColour (juce::Colour (0xd9fffafa));
    g.setFont (spacedFont (13.0f));
    g.drawText (processor.uploadMessage, juce::Rectangle<int> (x, (int) (barTop + 25.0f), w, 30),
                juce::Justification::centred, true);
}

//==============================================================================
juce::String AudioVisualizerComponent::getDragHintText() const
{
    if (processor.isBoundToARA())
        return "Drag processed audio to audition in DAW";

    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return "Drag to export the processed audio file";

    return "Drag to export to DAW";
}

juce::String AudioVisualizerComponent::resultFileDragAddress() const
{
    juce::String path;

    {
        const juce::ScopedLock lock (processor.getTakeStateLock());
        path = processor.processedRecordingFilePath;
    }

    // A relative or empty path, or one naming no existing file, yields no address and so no drag.
    if (! juce::File::isAbsolutePath (path))
        return {};

    const juce::File file (path);

    if (! file.existsAsFile())
        return {};

    // The system builds "file://" + path unescaped; result names carry voice names with spaces and
    // letters outside ASCII, so the address goes over already escaped.
    return juce::URL (file).toString (false);
}

bool AudioVisualizerComponent::offersResultFile() const
{
    return processor.muteProcessed && ! processor.isProcessing;
}

void AudioVisualizerComponent::fadeHint (float targetAlpha, int milliseconds)
{
    hintAnimator.animateComponent (&hintWindow, hintWindow.getBounds(), targetAlpha, milliseconds, false, 1.0, 1.0);
}

void AudioVisualizerComponent::hideHint()
{
    // The running fade is cancelled first so it cannot raise the alpha again after the tip is
    // hidden; the alpha is then zeroed so the next display starts invisible.
    hintAnimator.cancelAnimation (&hintWindow, false);
    hintWindow.hideTip();
    hintWindow.setAlpha (0.0f);
}

void AudioVisualizerComponent::mouseMove (const juce::MouseEvent& e)
{
    if (! offersResultFile())
    {
        stopTimer();
        hintWindow.hideTip();
        return;
    }

    lastMousePosition = e.getPosition();

    // A visible hint follows the mouse; otherwise the delay starts only when no timer is running,
    // so moving does not keep pushing it back.
    if (hintWindow.isVisible())
    {
        stopTimer();
        hintWindow.displayTip (e.getScreenPosition(), getDragHintText());
    }
    else if (! isTimerRunning())
    {
        startTimer (hintDelayMs);
    }
}

void AudioVisualizerComponent::timerCallback()
{
    if (processor.recordData)
        repaint();

    if (isMouseOver() && offersResultFile())
    {
        if (! hintWindow.isVisible())
        {
            // The tip appears at the last position seen by mouseMove, converted to screen
            // coordinates, then fades in from transparent over 300 ms.
            hintWindow.displayTip (localPointToGlobal (lastMousePosition), getDragHintText());
            hintWindow.setAlpha (0.0f);
            fadeHint (1.0f, 300);
        }

        // The timer keeps running, so this check repeats and hides the hint once the mouse leaves
        // or the file is gone.
        return;
    }

    hideHint();
}

void AudioVisualizerComponent::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    // The timer is stopped too, so the hint cannot return during the press.
    fadeHint (0.0f, 200);
    stopTimer();
    hintWindow.hideTip();
}

void AudioVisualizerComponent::mouseExit (const juce::MouseEvent&)
{
    if (! processor.muteProcessed)
        return;

    // Stopping the timer keeps the hint from reappearing, and the 200 ms fade hides any hint
    // already shown.
    stopTimer();
    fadeHint (0.0f, 200);
}

void AudioVisualizerComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || ! offersResultFile())
        return;

    const auto address = resultFileDragAddress();

    if (address.isNotEmpty())
        startExternalFileDrag (juce::StringArray { address });
}

bool AudioVisualizerComponent::startExternalFileDrag (const juce::StringArray& fileAddresses)
{
    // The false argument asks for the file to be copied, never moved.
    return performExternalDragDropOfFiles (fileAddresses, false);
}
