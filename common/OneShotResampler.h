#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <optional>

namespace yelt
{

/** Whole-signal sample-rate conversion of one channel, for a take held entirely in memory.

    Used for the upload render (session rate to 44100 Hz) and for bringing the converted take back
    to the session rate. The filter is the steepest soxr offers: 33-bit precision, linear phase, a
    pass band ending at 0.965 of the lower Nyquist frequency and the stop band starting at it (a 2 %
    transition band), so aliasing stays near 200 dB down and the output lines up with the input
    sample for sample.
*/
class OneShotResampler
{
public:
    /** The number of samples a take of numInputSamples has at targetRate: ceil(n x target / source).
        0 for an empty input or rates that are not positive and finite.
    */
    static juce::int64 getOutputLength (juce::int64 numInputSamples, double sourceRate, double targetRate) noexcept;

    /** Converts numInput samples into exactly numOutput samples (usually getOutputLength's answer).
        Where the filter delivers fewer samples the rest is silence; equal rates copy the samples.
        Returns false, with the output silent, when the rates are unusable or the converter fails.
    */
    static bool process (const float* input, size_t numInput, double sourceRate,
                         float* output, size_t numOutput, double targetRate);

    /** The longest input whose output at targetRate holds at most maxOutput samples. */
    static juce::int64 getInputLengthFitting (juce::int64 maxOutput, double sourceRate, double targetRate) noexcept;

    /** The first numInput samples of every channel of source, converted, in a new buffer of
        getOutputLength samples cut to maxOutput. Empty when the rates are unusable, the input is
        longer than the source or the converter fails.
    */
    static std::optional<juce::AudioBuffer<float>> processBuffer (const juce::AudioBuffer<float>& source, int numInput,
                                                                  double sourceRate, double targetRate, int maxOutput);

    static bool isUsableRate (double rate) noexcept;

private:
    OneShotResampler() = delete;
};

} // namespace yelt
