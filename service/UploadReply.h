#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/** What the upload makes of the service's reply: whether it is accepted, the status text of one
    that is not, and the converted take of one that is. Pure functions, so that they can be tested
    as tables.
*/
namespace yelt::upload
{
    /** Status 200 with a content type holding "application/octet-stream", in any case. */
    bool isAccepted (int status, const juce::String& contentType);

    /** The status text of a reply that was not accepted (status 0: no complete reply). */
    juce::String describeRefusedReply (int status, const juce::String& contentType, const juce::MemoryBlock& body);

    /** The status text of an accepted reply that holds no usable audio. */
    juce::String describeUnreadableResult (int status, const juce::MemoryBlock& body);

    /** Reply text fit for the status line: control characters as spaces, at most
        maxShownCharacters, then "…".
    */
    juce::String abbreviate (const juce::String& text);
    inline constexpr int maxShownCharacters = 200;

    /** Error replies are a few hundred bytes; a larger body is shown, not parsed as JSON. */
    inline constexpr size_t maxParsedErrorBytes = 1024 * 1024;

    /** The service's audio is always 44100 Hz, whatever its header says. */
    inline constexpr double replySampleRate = 44100.0;

    /** Longest result accepted: the state reload's bound for a converted take. */
    inline constexpr double maxResultSeconds = 600.0;

    /** Channel 0 of an accepted reply, decoded after the chunk walk of checkWavChunks; nullopt when
        the body is no WAV of 1 to 8 channels and 1 frame to 10 minutes (at 44100 Hz) that the
        framework's reader opens as walked, or holds samples that are not finite.
    */
    std::optional<juce::AudioBuffer<float>> decodeChannelZero (const juce::MemoryBlock& body);

    struct ConvertedTake
    {
        juce::AudioBuffer<float> samples; ///< one channel at the session rate
        double rms = 0.0;
        float peak = 0.0f;
    };

    /** The reply's channel 0 brought from 44100 Hz to the session rate, with its level figures;
        nullopt when the body is unusable or the rate cannot be converted to.
    */
    std::optional<ConvertedTake> convert (const juce::MemoryBlock& body, double sessionRate);

    /** Brings the take to the captured input's level (levelMatchGain). */
    void matchLevel (ConvertedTake& take, double inputRms);

    /** The loudest sample a take may hold once converted and level-matched: 60 dB over full
        scale. Finite but huge float samples in a reply turn infinite in resampling or gain.
    */
    inline constexpr float maxTakeMagnitude = 1000.0f;

    /** What is installed of an accepted reply: convert(), then matchLevel() to the input's RMS.
        nullopt, an unreadable result, when the conversion fails or the take then holds a sample
        that is not finite or louder than maxTakeMagnitude.
    */
    std::optional<ConvertedTake> makePlayableTake (const juce::MemoryBlock& body, double sessionRate, double inputRms);

    /** The take as the plug-in writes result files: a mono 16-bit WAV image at this rate. Empty
        when it cannot be written.
    */
    juce::MemoryBlock makeResultImage (const juce::AudioBuffer<float>& take, double sampleRate);

    /** The gain that brings a converted take to the input's level: input RMS / result RMS, and 1.1
        times that when it raises the level; 1 when either RMS is 0 or not finite, so that a paid
        conversion is never made silent, and 1 when the peak would pass 0.95 (no partial gain).
    */
    float levelMatchGain (double inputRms, double resultRms, float resultPeak) noexcept;

    double rootMeanSquare (const float* samples, juce::int64 numSamples) noexcept;
    float peakMagnitude (const float* samples, juce::int64 numSamples) noexcept;
}
