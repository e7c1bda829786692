#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace yelt
{

/** The one place that answers "which host is this, and how were we loaded?".

    JUCE on Linux never recognises Pro Tools or Logic, yet the plug-in behaves differently in them,
    so every host question goes through here: tests override the answer, and for manual checks the
    environment variable YELT_HOST_TYPE (a juce::PluginHostType::HostType name such as
    "AvidProTools" or "AppleLogic") does the same.
*/
struct HostInfo
{
    using HostType = juce::PluginHostType::HostType;

    static HostType getHostType();

    /** The host's own description ("ProTools", "Ardour", ...) for the current host type. */
    static juce::String getHostDescription();

    /** The wrapper this process's plug-in was loaded as. */
    static juce::AudioProcessor::WrapperType getPluginLoadedAs();

    /** Test hooks: replace the answers until cleared with std::nullopt. */
    static void overrideHostType (std::optional<HostType>);
    static void overridePluginLoadedAs (std::optional<juce::AudioProcessor::WrapperType>);

    /** Parses a HostType enumerator name; nullopt for names JUCE does not know. */
    static std::optional<HostType> hostTypeFromName (const juce::String& name);
};

} // namespace yelt
