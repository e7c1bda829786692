/*
 * Answers which host this is and which wrapper loaded the plug-in, checked in a fixed order: a
 * test override held in an atomic comes first, then (for the host type only) the YELT_HOST_TYPE
 * environment variable, then JUCE's own detection. Overrides are stored as plain ints, so any
 * thread can set or clear them without a lock.
 */
#include "processor/HostInfo.h"

#include <atomic>

namespace yelt
{
namespace
{
    // The enums are kept as ints so they fit in std::atomic; -1 means no override is set.
    constexpr int noOverride = -1;
    std::atomic<int> hostTypeOverride { noOverride };
    std::atomic<int> loadedAsOverride { noOverride };

    // Only the enumerators the plug-in or its tests can meet; unknown names are ignored.
    const std::pair<const char*, juce::PluginHostType::HostType> hostTypeNames[] {
        { "UnknownHost",         juce::PluginHostType::UnknownHost },
        { "AbletonLive",         juce::PluginHostType::AbletonLiveGeneric },
        { "AbletonLiveGeneric",  juce::PluginHostType::AbletonLiveGeneric },
        { "Ardour",              juce::PluginHostType::Ardour },
        { "AvidProTools",        juce::PluginHostType::AvidProTools },
        { "AppleLogic",          juce::PluginHostType::AppleLogic },
        { "BitwigStudio",        juce::PluginHostType::BitwigStudio },
        { "Cubase",              juce::PluginHostType::SteinbergCubaseGeneric },
        { "JUCEPluginHost",      juce::PluginHostType::JUCEPluginHost },
        { "Reaper",              juce::PluginHostType::Reaper },
        { "StudioOne",           juce::PluginHostType::StudioOne },
        { "Tracktion",           juce::PluginHostType::TracktionGeneric },
    };

    std::optional<juce::PluginHostType::HostType> hostTypeFromEnvironment()
    {
        // A function-local static, so the variable is read and parsed once, on the first call, and
        // later changes to it are not seen; a name missing from the table yields nullopt for good.
        static const auto fromEnvironment = HostInfo::hostTypeFromName (juce::SystemStats::getEnvironmentVariable ("YELT_HOST_TYPE", {}));
        return fromEnvironment;
    }
}

std::optional<HostInfo::HostType> HostInfo::hostTypeFromName (const juce::String& name)
{
    // Exact, case-sensitive match against the table; "AbletonLive" and "AbletonLiveGeneric" give
    // the same enumerator.
    for (const auto& [text, type] : hostTypeNames)
        if (name == text)
            return type;

    return std::nullopt;
}

HostInfo::HostType HostInfo::getHostType()
{
    if (const auto forced = hostTypeOverride.load(); forced != noOverride)
        return static_cast<HostType> (forced);

    if (const auto fromEnvironment = hostTypeFromEnvironment())
        return *fromEnvironment;

    return juce::PluginHostType().type;
}

juce::String HostInfo::getHostDescription()
{
    // JUCE's detection with its type overwritten, so the description follows an overridden or
    // environment-given host.
    juce::PluginHostType host;
    host.type = getHostType();
    return host.getHostDescription();
}

juce::AudioProcessor::WrapperType HostInfo::getPluginLoadedAs()
{
    if (const auto forced = loadedAsOverride.load(); forced != noOverride)
        return static_cast<juce::AudioProcessor::WrapperType> (forced);

    return juce::PluginHostType::getPluginLoadedAs();
}

void HostInfo::overrideHostType (std::optional<HostType> type)
{
    // Passing nullopt stores -1, which brings back normal detection.
    hostTypeOverride = type.has_value() ? static_cast<int> (*type) : noOverride;
}

void HostInfo::overridePluginLoadedAs (std::optional<juce::AudioProcessor::WrapperType> type)
{
    loadedAsOverride = type.has_value() ? static_cast<int> (*type) : noOverride;
}

} // namespace yelt
