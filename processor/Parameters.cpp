/*
 * Builds the plug-in's parameters and their layout, and reads the timing value back as the
 * parameter tree stores it, which can differ from the live value until that value first changes.
 */
#include "processor/Parameters.h"

namespace yelt::parameters
{

std::unique_ptr<juce::AudioParameterFloat> createTimingParameter()
{
    // Range 0 to 50 in steps of 0.1, default 0. A skew of 0.7 gives the low values more of the
    // control's travel.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { timingId, 0 }, "Timing",
                                                        juce::NormalisableRange<float> (0.0f, 50.0f, 0.1f, 0.7f, false),
                                                        0.0f);
}

std::unique_ptr<juce::AudioParameterInt> createTransposeParameter()
{
    return std::make_unique<juce::AudioParameterInt> (juce::ParameterID { transposeId, 0 }, "Transpose", -12, 12, 0);
}

std::unique_ptr<juce::AudioParameterBool> createMuteParameter()
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { muteId, 0 }, "Mute", false);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (createTimingParameter(), createTransposeParameter(), createMuteParameter());
    return layout;
}

juce::var storedTiming (juce::AudioProcessorValueTreeState& state)
{
    const auto stored = state.copyState()
                            .getChildWithProperty ("id", timingId)
                            .getProperty ("value");

    // Restored text is passed on unchanged, not parsed into a number.
    if (stored.isString())
        return stored.toString();

    // When the tree has no timing child or no value property, the live parameter value is used
    // instead.
    if (stored.isVoid())
        return (double) state.getRawParameterValue (timingId)->load();

    return (double) stored;
}

} // namespace yelt::parameters
