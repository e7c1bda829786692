#pragma once

#include <juce_core/juce_core.h>

/** The settings sent with a take, as the "metadata" part of the submit request: nine members in
    this order, written by the framework's JSON writer with its default options (multi-line,
    non-ASCII text as raw UTF-8).
*/
struct UploadMetadata
{
    juce::String key;          ///< the transpose in semitones, a whole number as text ("-3")
    juce::String voice;
    juce::String db { "-50" };
    juce::String username;
    juce::String accessToken;
    juce::String pluginVersion { JucePlugin_VersionString };
    juce::String os { juce::SystemStats::getOperatingSystemName() };
    juce::String daw;
    juce::var timing;          ///< a number, or the text a restored state left in the parameter tree

    /** The settings of one Process click, read by its caller at that moment. transposeValue is the
        transpose slider's value, rounded half away from zero; timing is the value the parameter
        tree stores (yelt::parameters::storedTiming), so that a restored state the user has not
        touched sends its text; daw is the host and wrapper ("ProTools(AAX)").
    */
    static UploadMetadata make (const juce::String& voice, double transposeValue, const juce::var& timing,
                                const juce::String& username, const juce::String& accessToken,
                                const juce::String& daw);

    juce::String toJson() const;
};
