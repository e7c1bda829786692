// The audio the processor holds follows the session's sample rate: a converted take plays at the
// right speed and where it was recorded whatever rate the project was made at.

#include "processor/PluginProcessor.h"

#include "common/OneShotResampler.h"

#include <cmath>
#include <limits>

using yelt::OneShotResampler;

double AudioPluginAudioProcessor::getSessionRate() const noexcept
{
    const auto prepared = preparedSessionRate.load();
    return prepared > 0.0 ? prepared : juce::jmax (0.0, getSampleRate());
}

AudioPluginAudioProcessor::PositionInfo AudioPluginAudioProcessor::atRate (PositionInfo position, double fromRate, double toRate)
{
    const auto samples = position.getTimeInSamples();

    if (! samples.hasValue() || ! OneShotResampler::isUsableRate (fromRate) || ! OneShotResampler::isUsableRate (toRate)
        || juce::exactlyEqual (fromRate, toRate))
        return position;

    // Saved positions can hold any number; they saturate rather than overflow.
    constexpr auto limit = 9.2e18;
    const auto scaled = std::round ((double) *samples * (toRate / fromRate));
    position.setTimeInSamples (scaled >= limit ? std::numeric_limits<juce::int64>::max()
                               : scaled <= -limit ? std::numeric_limits<juce::int64>::min()
                               : (juce::int64) scaled);
    return position;
}

void AudioPluginAudioProcessor::installConvertedTake (juce::AudioBuffer<float> take, double rate)
{
    for (;;)
    {
        const auto sessionRate = getSessionRate();

        if (sessionRate > 0.0 && ! juce::exactlyEqual (rate, sessionRate))
        {
            const auto converted = OneShotResampler::processBuffer (take, take.getNumSamples(), rate, sessionRate,
                                                                    std::numeric_limits<int>::max());
            take = converted.has_value() ? std::move (*converted) : juce::AudioBuffer<float>();
            rate = sessionRate;
        }

        const juce::ScopedLock stateLock (takeStateLock);
        const juce::ScopedLock lock (getCallbackLock());

        // The host moved to another rate while this one was converted: convert again.
        if (const auto now = getSessionRate(); now > 0.0 && ! juce::exactlyEqual (now, rate))
            continue;

        std::swap (postCloudInputBuffer, take);
        convertedTakeRate = rate;
        break;
    }

    // take now holds the previous converted take, freed here outside the locks.
}

void AudioPluginAudioProcessor::bringHeldAudioToRate (double rate)
{
    if (! OneShotResampler::isUsableRate (rate))
        return;

    // The audio thread does not run during prepareToPlay; the lock keeps the message thread's and
    // the upload's replacements of these buffers out while they are converted.
    const juce::ScopedLock lock (getCallbackLock());

    if (! juce::exactlyEqual (convertedTakeRate.load(), rate))
    {
        if (postCloudInputBuffer.getNumChannels() > 0 && postCloudInputBuffer.getNumSamples() > 0)
        {
            auto converted = OneShotResampler::processBuffer (postCloudInputBuffer, postCloudInputBuffer.getNumSamples(),
                                                              convertedTakeRate, rate, std::numeric_limits<int>::max());

            // A take that cannot be converted is not played at the wrong speed.
            postCloudInputBuffer = converted.has_value() ? std::move (*converted) : juce::AudioBuffer<float>();
        }

        convertedTakeRate = rate;
    }

    if (! juce::exactlyEqual (captureRate.load(), rate))
    {
        // A take recording across the change would hold two rates: it ends here, like a host stop.
        endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd::hostStopped);

        // An upload reads the capture as it is; it stays at its rate (which its readers use) until
        // a later prepareToPlay finds the upload over.
        if (! isProcessing)
        {
            const auto held = (int) juce::jlimit<juce::int64> (0, recordBuffer.getNumSamples(), recordBufferLen.load());

            if (held > 0)
            {
                auto converted = OneShotResampler::processBuffer (recordBuffer, held, captureRate, rate, recordBufferCapacity);

                if (! converted.has_value())
                {
                    recordBufferLen = 0;
                }
                else if (converted->getNumSamples() <= recordBuffer.getNumSamples())
                {
                    for (int channel = 0; channel < recordBuffer.getNumChannels(); ++channel)
                        recordBuffer.copyFrom (channel, 0, *converted, channel, 0, converted->getNumSamples());

                    recordBufferLen = converted->getNumSamples();
                }
                else
                {
                    // A buffer of exactly one take's length (an ARA capture, an opened file) grows
                    // with it, up to the usual capacity.
                    recordBuffer = std::move (*converted);
                    recordBufferLen = recordBuffer.getNumSamples();
                }
            }

            captureRate = rate;
        }
    }

    if (const auto from = takePositionsRate.load(); ! juce::exactlyEqual (from, rate))
    {
        if (startPos.hasValue())
            startPos = atRate (*startPos, from, rate);

        if (endPos.hasValue())
            endPos = atRate (*endPos, from, rate);

        takePositionsRate = rate;
    }
}
