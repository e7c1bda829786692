#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
}
