// The waveform display's cost per frame must not grow with the take (the take is drawn once into a
// cached image), and redrawing that image for a full 90-second take must stay well under 0.1 s.
// JUCE's AudioThumbnail building and drawing the same take is measured beside it for scale.

#include <benchmark/benchmark.h>

#include <juce_audio_utils/juce_audio_utils.h>

#include "editor/widgets/AudioVisualizerComponent.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int width = 1100, height = 400;

/** A take that looks like a voice: a tone under a slowly moving envelope, with some noise. */
void fillTake (juce::AudioBuffer<float>& buffer, int numSamples)
{
    juce::Random random (1234);
    auto* samples = buffer.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto envelope = 0.5 + 0.5 * std::sin (t * 1.7);
        samples[i] = (float) (envelope * 0.6 * std::sin (t * 2.0 * juce::MathConstants<double>::pi * 220.0))
                   + (random.nextFloat() - 0.5f) * 0.05f;
    }
}

struct DisplayWithTake
{
    explicit DisplayWithTake (double seconds)
    {
        const auto numSamples = (int) (seconds * sampleRate);
        fillTake (processor.recordBuffer, numSamples);
        processor.recordBufferLen = numSamples;
        processor.lenSecs = seconds;
        processor.setVoiceChoice ("Neutral", 5);
        display.setSize (width, height); // renders the waveform image once
    }

    AudioPluginAudioProcessor processor;
    AudioVisualizerComponent display { processor, [] (const std::string&) {} };
};

void BM_VisualizerFrame (benchmark::State& state)
{
    DisplayWithTake take ((double) state.range (0));
    juce::Image frame (juce::Image::RGB, width, height, true);

    for (auto _ : state)
    {
        juce::Graphics g (frame);
        take.display.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (frame.getPixelAt (width / 2, height / 2));
    }

    state.SetLabel (juce::String (state.range (0)).toStdString() + " s take, " + std::to_string (width) + "x" + std::to_string (height));
}
BENCHMARK (BM_VisualizerFrame)->Arg (1)->Arg (90)->Unit (benchmark::kMicrosecond);

void BM_WaveformImageRebuild (benchmark::State& state)
{
    DisplayWithTake take ((double) state.range (0));

    for (auto _ : state)
    {
        take.display.renderWaveformImage();
        benchmark::DoNotOptimize (take.display.getWaveformImage().getPixelAt (width / 2, height / 2));
    }
}
BENCHMARK (BM_WaveformImageRebuild)->Arg (1)->Arg (90)->Unit (benchmark::kMillisecond);

void BM_AudioThumbnailBuildAndDraw (benchmark::State& state)
{
    const auto numSamples = (int) ((double) state.range (0) * sampleRate);
    juce::AudioBuffer<float> take (1, numSamples);
    fillTake (take, numSamples);

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache (1);
    juce::Image frame (juce::Image::RGB, width, height, true);

    for (auto _ : state)
    {
        juce::AudioThumbnail thumbnail (512, formats, cache);
        thumbnail.reset (1, sampleRate, numSamples);
        thumbnail.addBlock (0, take, 0, numSamples);

        juce::Graphics g (frame);
        g.fillAll (juce::Colour (0xff010305));
        g.setColour (juce::Colour (0xffc73234));
        thumbnail.drawChannel (g, { 0, 0, width, height }, 0.0, (double) numSamples / sampleRate, 0, 1.0f);
        benchmark::DoNotOptimize (frame.getPixelAt (width / 2, height / 2));
    }
}
BENCHMARK (BM_AudioThumbnailBuildAndDraw)->Arg (90)->Unit (benchmark::kMillisecond);

} // namespace
