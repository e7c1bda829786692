// Quality of the one-shot resampler against the converter it stands in for: a 2 % transition band
// with near-200 dB rejection, linear phase, output length ceil(n x target / source).

#include <gtest/gtest.h>

#include "common/OneShotResampler.h"

#include <juce_dsp/juce_dsp.h>

#include <soxr.h>

#include <cmath>
#include <cstring>
#include <vector>

using yelt::OneShotResampler;

namespace
{
    // fftOrder 13 gives 8192 samples per analysis, so at 44.1 kHz each bin is 44100 / 8192, about
    // 5.38 Hz, wide.
    constexpr int fftOrder = 13;
    constexpr int fftSize = 1 << fftOrder;

    // Starts at phase zero and computes each sample in double before narrowing it to float.
    std::vector<float> sine (double frequency, double sampleRate, int numSamples, double amplitude)
    {
        std::vector<float> samples ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
            samples[(size_t) i] = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

        return samples;
    }

    // Sizes the output with getOutputLength and converts in one call. A false return fails the
    // test but still returns the buffer, so the caller's checks run on it.
    std::vector<float> resample (const std::vector<float>& input, double sourceRate, double targetRate)
    {
        const auto length = OneShotResampler::getOutputLength ((juce::int64) input.size(), sourceRate, targetRate);
        std::vector<float> output ((size_t) length);
        EXPECT_TRUE (OneShotResampler::process (input.data(), input.size(), sourceRate,
                                                output.data(), output.size(), targetRate));
        return output;
    }

    /** Amplitude spectrum of fftSize samples from offset, 4-term Blackman-Harris window, scaled so a
        bin-centred sine of amplitude A reads A in its bin.
    */
    std::vector<double> amplitudeSpectrum (const std::vector<float>& signal, size_t offset)
    {
        // Twice fftSize because JUCE's real-only forward transform works in place on 2 × size
        // floats. The upper half starts zeroed.
        std::vector<float> data ((size_t) fftSize * 2, 0.0f);
        double windowSum = 0.0;

        for (int i = 0; i < fftSize; ++i)
        {
            const double x = juce::MathConstants<double>::twoPi * i / fftSize;
            const double w = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
            // Dividing by the window's sum removes its coherent gain, and the factor 2 below
            // restores the half lost to negative frequencies, so a bin-centred sine of amplitude A
            // reads A.
            windowSum += w;
            data[(size_t) i] = (float) (w * signal[offset + (size_t) i]);
        }

        juce::dsp::FFT fft (fftOrder);
        // With only non-negative frequencies requested, bins come back as interleaved real and
        // imaginary pairs, read below as data[2 × bin] and data[2 × bin + 1].
        fft.performRealOnlyForwardTransform (data.data(), true);

        // DC through Nyquist inclusive, which is 4097 bins here.
        std::vector<double> amplitudes ((size_t) fftSize / 2 + 1);

        for (size_t bin = 0; bin < amplitudes.size(); ++bin)
            amplitudes[bin] = 2.0 * std::hypot ((double) data[2 * bin], (double) data[2 * bin + 1]) / windowSum;

        return amplitudes;
    }

    // Converts an amplitude ratio to dB: 0.5 gives about -6.02 dB.
    double decibels (double ratio) { return 20.0 * std::log10 (ratio); }
}

TEST (OneShotResampler, OutputLengthRoundsUpAndRefusesUnusableRates)
{
    struct Case { juce::int64 n; double source, target; juce::int64 expected; };

    // 7 × 48000 / 44100 = 7.62, which rounds up to 8. 4,320,000 × 44100 / 48000 gives exactly
    // 3,969,000 (90 s at 48 kHz). 3 × 44100 / 44100.5 = 2.99997 becomes 3. Zero length, zero,
    // negative or NaN rates give 0.
    for (const auto& c : { Case { 48000, 48000, 44100, 44100 },
                           Case { 7, 44100, 48000, 8 },           // 7.62 rounds up
                           Case { 1, 48000, 44100, 1 },
                           Case { 4'320'000, 48000, 44100, 3'969'000 },
                           Case { 100, 44100, 44100, 100 },
                           Case { 3, 44100.5, 44100, 3 },         // fractional rates take the same rule
                           Case { 0, 48000, 44100, 0 },
                           Case { 100, 0, 44100, 0 },
                           Case { 100, 48000, -1, 0 },
                           Case { 100, std::nan (""), 44100, 0 } })
    {
        EXPECT_EQ (OneShotResampler::getOutputLength (c.n, c.source, c.target), c.expected)
            << c.n << " samples " << c.source << " -> " << c.target;
    }
}

TEST (OneShotResampler, EqualRatesCopyTheSamplesUnchanged)
{
    const auto input = sine (1000.0, 44100.0, 1000, 0.7);
    const auto output = resample (input, 44100.0, 44100.0);
    // Compared bit for bit: at equal rates no filtering touches the samples.
    EXPECT_EQ (output, input);
}

TEST (OneShotResampler, FillsTheRequestedLengthWithSilenceWhereTheFilterEnds)
{
    const auto input = sine (1000.0, 48000.0, 4800, 0.5);
    // 4800 samples at 48 kHz become 4410 at 44.1 kHz. Pre-filling with 1.0 shows any sample left
    // unwritten.
    std::vector<float> output (9000, 1.0f); // about twice what 4800 samples become at 44.1 kHz

    ASSERT_TRUE (OneShotResampler::process (input.data(), input.size(), 48000.0, output.data(), output.size(), 44100.0));

    // From 4500, past the 4410 converted samples, every sample must have been overwritten with an
    // exact zero.
    for (size_t i = 4500; i < output.size(); ++i)
        ASSERT_EQ (output[i], 0.0f) << "sample " << i;

    // A shorter output than the take is cut, never overrun (the sanitizer build checks the bounds).
    std::vector<float> shortOutput (100);
    // Only the return value is checked here; an overrun would surface as a sanitizer report.
    EXPECT_TRUE (OneShotResampler::process (input.data(), input.size(), 48000.0, shortOutput.data(), shortOutput.size(), 44100.0));
}

TEST (OneShotResampler, UnusableRatesGiveSilenceAndFalse)
{
    const std::vector<float> input (100, 0.5f);
    std::vector<float> output (100, 1.0f);

    // A zero source rate makes process return false and zero the whole output, which was
    // pre-filled with 1.0.
    EXPECT_FALSE (OneShotResampler::process (input.data(), input.size(), 0.0, output.data(), output.size(), 44100.0));
    EXPECT_EQ (output, std::vector<float> (100, 0.0f));
}

TEST (OneShotResampler, HasNoDelay)
{
    // Linear phase with the filter's delay compensated: an impulse stays where it was in time.
    std::vector<float> input (8000, 0.0f);
    // From 88.2 to 44.1 kHz one output sample spans two input samples, so input sample 2000 lands
    // on output sample 1000.
    input[2000] = 1.0f;
    const auto output = resample (input, 88200.0, 44100.0);

    const auto peak = std::max_element (output.begin(), output.end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (std::distance (output.begin(), peak), 1000);
    // Equal neighbours within 1e-6 show an impulse response symmetric about its peak, as linear
    // phase gives.
    EXPECT_NEAR (output[999], output[1001], 1.0e-6f); // symmetric around it
}

struct RatePair { double source, target; };

std::string rateName (const ::testing::TestParamInfo<RatePair>& testInfo)
{
    // The rates are truncated to integers, giving names such as 48000_to_44100, since test names
    // must stay alphanumeric apart from underscores.
    return std::to_string ((int) testInfo.param.source) + "_to_" + std::to_string ((int) testInfo.param.target);
}

class PassBand : public ::testing::TestWithParam<RatePair> {};

TEST_P (PassBand, SineKeepsItsLevelWithinAHundredthOfADecibel)
{
    const auto [source, target] = GetParam();

    // Bin-centred in the output's analysis, well inside the pass band.
    const int bin = 1000;
    // Puts the tone exactly on bin 1000 of the output's analysis: at 44.1 kHz that is 1000 × 44100
    // / 8192, about 5383 Hz.
    const double frequency = bin * target / fftSize;
    // Uses the same 0.965 pass-band end as the soxr spec below: for a 44.1 kHz target, 0.965 ×
    // 22050 is about 21278 Hz. The assertion keeps the tone below half of that.
    const double passBandEnd = 0.965 * 0.5 * juce::jmin (source, target);
    ASSERT_LT (frequency, 0.5 * passBandEnd);

    const double amplitude = 0.5;
    // One second of input. The spectrum starts a quarter second into the output, clear of the
    // start, and 8192 samples still fit after it.
    const auto output = resample (sine (frequency, source, (int) source, amplitude), source, target);
    const auto spectrum = amplitudeSpectrum (output, (size_t) target / 4);

    EXPECT_NEAR (decibels (spectrum[(size_t) bin] / amplitude), 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, PassBand,
                          ::testing::Values (RatePair { 48000.0, 44100.0 }, RatePair { 96000.0, 44100.0 },
                                             RatePair { 88200.0, 44100.0 }, RatePair { 44100.0, 48000.0 }),
                          rateName);

class StopBand : public ::testing::TestWithParam<RatePair> {};

TEST_P (StopBand, ToneAboveTheTargetNyquistIsAtLeast130DecibelsDown)
{
    const auto [source, target] = GetParam();

    // Past the target Nyquist frequency, where aliases would fold back into the audible band.
    const double frequency = 0.5 * target + 0.25 * (0.5 * source - 0.5 * target);
    const double amplitude = 0.5;
    const auto output = resample (sine (frequency, source, (int) source, amplitude), source, target);
    const auto spectrum = amplitudeSpectrum (output, (size_t) target / 4);

    // Takes the loudest bin anywhere, so an alias counts at whatever frequency it folds to.
    const auto loudest = *std::max_element (spectrum.begin(), spectrum.end());
    EXPECT_LT (decibels (loudest / amplitude), -130.0) << frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Rates, StopBand,
                          ::testing::Values (RatePair { 48000.0, 44100.0 }, RatePair { 96000.0, 44100.0 },
                                             RatePair { 88200.0, 44100.0 }),
                          rateName);

// The wrapper feeds soxr in slices to keep soxr's buffers small; that must not change a sample
// against converting the whole take in one call.
TEST (OneShotResampler, SlicedConversionEqualsSoxrsOwnOneShot)
{
    struct Rates { double source, target; };

    for (const auto rates : { Rates { 44100.0, 48000.0 }, Rates { 48000.0, 44100.0 }, Rates { 44100.0, 96000.0 },
                              Rates { 96000.0, 44100.0 }, Rates { 22050.0, 44100.5 } })
    {
        // Lengths of one sample, a short take, either side of 65536, and one far longer.
        for (const int length : { 1, 1000, 65535, 65536, 65537, 300001 })
        {
            SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target) + ", " + juce::String (length));
            // Seeded by the length so each case repeats exactly, giving noise in [-0.5, 0.5).
            juce::Random random (length);
            std::vector<float> input ((size_t) length);

            for (auto& sample : input)
                sample = random.nextFloat() - 0.5f;

            const auto sliced = resample (input, rates.source, rates.target);

            // 32-bit quality with linear phase, 33-bit precision, pass band to 0.965 and stop band
            // from 1.0 of Nyquist. Any setting different from the wrapper's would make a bit-exact
            // match impossible.
            auto quality = soxr_quality_spec (SOXR_32_BITQ | SOXR_LINEAR_PHASE, 0);
            quality.precision = 33.0;
            quality.passband_end = 0.965;
            quality.stopband_begin = 1.0;
            const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            // A single thread, so the reference does not depend on soxr's threading.
            const auto runtime = soxr_runtime_spec (1);
            // Sized like the sliced output so the lengths can be compared directly.
            std::vector<float> whole (sliced.size(), 0.0f);
            size_t produced = 0;
            ASSERT_EQ (soxr_oneshot (rates.source, rates.target, 1, input.data(), input.size(), nullptr,
                                     whole.data(), whole.size(), &produced, &io, &quality, &runtime), nullptr);

            ASSERT_EQ (sliced.size(), whole.size());
            // memcmp compares bit patterns, so even -0.0 against 0.0 counts as a difference.
            EXPECT_EQ (std::memcmp (sliced.data(), whole.data(), whole.size() * sizeof (float)), 0);
        }
    }
}
