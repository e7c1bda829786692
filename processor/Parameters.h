#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The plug-in's three parameters, in the order the host sees them. */
namespace yelt::parameters
{
    inline constexpr const char* timingId = "timing";
    inline constexpr const char* transposeId = "transpose";
    inline constexpr const char* muteId = "mute";

    /** Milliseconds of leading silence, and the chorus depth, of the upload render. */
    std::unique_ptr<juce::AudioParameterFloat> createTimingParameter();
    /** Semitones sent with the upload. */
    std::unique_ptr<juce::AudioParameterInt> createTransposeParameter();
    std::unique_ptr<juce::AudioParameterBool> createMuteParameter();

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The timing as the parameter tree stores it, which the upload sends: the state writes a
        number into the tree whenever the value changes; until then a restored state's attribute
        text stays there as it was read.
    */
    juce::var storedTiming (juce::AudioProcessorValueTreeState& state);

    /** Reads an on/off parameter through the value its parameter state keeps for it
        (getRawParameterValue, looked up once): every change of the parameter stores it on the
        thread that makes the change, before that change returns. Read-only and lock-free, so the
        audio thread reads it directly.
    */
    class SwitchView
    {
    public:
        SwitchView (juce::AudioProcessorValueTreeState& state, const char* parameterId)
            : value (valueOf (state, parameterId))
        {
        }

        bool load() const noexcept { return value.load() >= 0.5f; }

    private:
        static const std::atomic<float>& valueOf (juce::AudioProcessorValueTreeState& state, const char* parameterId)
        {
            auto* raw = state.getRawParameterValue (parameterId);
            jassert (raw != nullptr); // one of the layout's own ids
            return *raw;
        }

        const std::atomic<float>& value;
    };
}
