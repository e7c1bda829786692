#include "common/OneShotResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yelt
{

bool OneShotResampler::isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

juce::int64 OneShotResampler::getOutputLength (juce::int64 numInputSamples, double sourceRate, double targetRate) noexcept
{
    if (numInputSamples <= 0 || ! isUsableRate (sourceRate) || ! isUsableRate (targetRate))
        return 0;

    // Whole-number rates (all real ones) are computed exactly, so no rounding error adds a sample.
    const auto isWhole = [] (double rate) { return rate < 1.0e9 && juce::exactlyEqual (std::floor (rate), rate); };

    if (isWhole (sourceRate) && isWhole (targetRate))
    {
        const auto source = static_cast<juce::int64> (sourceRate);
        const auto target = static_cast<juce::int64> (targetRate);
        return (numInputSamples * target + source - 1) / source;
    }

    return static_cast<juce::int64> (std::ceil (static_cast<double> (numInputSamples) * targetRate / sourceRate));
}

juce::int64 OneShotResampler::getInputLengthFitting (juce::int64 maxOutput, double sourceRate, double targetRate) noexcept
{
    if (maxOutput <= 0 || ! isUsableRate (sourceRate) || ! isUsableRate (targetRate))
        return 0;

    // floor (maxOutput x source / target), then corrected where rounding of odd rates overshoots.
    auto input = static_cast<juce::int64> (std::floor (static_cast<double> (maxOutput) * sourceRate / targetRate));

    while (input > 0 && getOutputLength (input, sourceRate, targetRate) > maxOutput)
        --input;

    return input;
}

std::optional<juce::AudioBuffer<float>> OneShotResampler::processBuffer (const juce::AudioBuffer<float>& source, int numInput,
                                                                         double sourceRate, double targetRate, int maxOutput)
{
    if (! isUsableRate (sourceRate) || ! isUsableRate (targetRate) || numInput < 0 || numInput > source.getNumSamples())
        return std::nullopt;

    const auto numOutput = (int) juce::jmin<juce::int64> (juce::jmax (0, maxOutput),
                                                          getOutputLength (numInput, sourceRate, targetRate));
    juce::AudioBuffer<float> output (source.getNumChannels(), numOutput);

    for (int channel = 0; channel < source.getNumChannels(); ++channel)
        if (! process (source.getReadPointer (channel), (size_t) numInput, sourceRate,
                       output.getWritePointer (channel), (size_t) numOutput, targetRate))
            return std::nullopt;

    return output;
}

bool OneShotResampler::process (const float* input, size_t numInput, double sourceRate,
                                float* output, size_t numOutput, double targetRate)
{
    if (numOutput == 0)
        return true;

    if (! isUsableRate (sourceRate) || ! isUsableRate (targetRate))
    {
        std::fill (output, output + numOutput, 0.0f);
        return false;
    }

    if (numInput == 0)
    {
        std::fill (output, output + numOutput, 0.0f);
        return true;
    }

    if (juce::exactlyEqual (sourceRate, targetRate))
    {
        const auto copied = std::min (numInput, numOutput);
        std::memcpy (output, input, copied * sizeof (float));
        std::fill (output + copied, output + numOutput, 0.0f);
        return true;
    }

    auto quality = soxr_quality_spec (SOXR_32_BITQ | SOXR_LINEAR_PHASE, 0);
    quality.precision = 33.0;       // the most soxr allows: about 199 dB of stop-band rejection
    quality.passband_end = 0.965;   // -3 dB lands at 0.98 of Nyquist
    quality.stopband_begin = 1.0;

    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto runtime = soxr_runtime_spec (1);

    soxr_error_t error = nullptr;
    auto* resampler = soxr_create (sourceRate, targetRate, 1, &error, &io, &quality, &runtime);

    if (resampler == nullptr || error != nullptr)
    {
        soxr_delete (resampler);
        std::fill (output, output + numOutput, 0.0f);
        return false;
    }

    // Fed in slices rather than in one soxr_oneshot call: the output is the same sample for sample,
    // but soxr's own buffers then stay at a few megabytes instead of holding the whole take in
    // double precision (more than three times its size), and the work stays in the cache.
    constexpr size_t sliceSize = 64 * 1024;
    size_t consumed = 0, produced = 0;

    while (produced < numOutput)
    {
        const float* slice = consumed < numInput ? input + consumed : nullptr; // null: the input has ended
        const auto sliceLength = slice != nullptr ? std::min (sliceSize, numInput - consumed) : 0;
        size_t taken = 0, made = 0;

        error = soxr_process (resampler, slice, sliceLength, &taken, output + produced, numOutput - produced, &made);

        if (error != nullptr)
            break;

        consumed += taken;
        produced += made;

        if (slice == nullptr && made == 0)
            break; // everything the filter holds has come out
    }

    soxr_delete (resampler);

    if (error != nullptr)
    {
        std::fill (output, output + numOutput, 0.0f);
        return false;
    }

    std::fill (output + std::min (produced, numOutput), output + numOutput, 0.0f);
    return true;
}

} // namespace yelt
