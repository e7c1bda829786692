#pragma once

#include <juce_core/juce_core.h>

class AudioPluginAudioProcessor;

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

    /** The settings at this moment. transposeValue is the transpose slider's value, rounded half
        away from zero; "timing" is the value stored in the parameter tree (not the live one), so
        that a restored state the user has not touched sends its text.
    */
    static UploadMetadata collect (AudioPluginAudioProcessor& processor, double transposeValue,
                                   const juce::String& username, const juce::String& accessToken);

    juce::String toJson() const;
};
