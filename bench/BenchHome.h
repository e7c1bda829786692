#pragma once

// A home of the benchmarks' own: takes and converted results the plug-in saves under Documents, and
// the session and preferences it keeps, never land in the folders of the user who runs them.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace yelt::bench
{

/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder (with its Documents folder) while
    it lives; JUCE reads HOME on every call, so the plug-in's files land there. Both are put back,
    unset if they were, and the folder is deleted at the end.
*/
class ScopedBenchHome
{
public:
    ScopedBenchHome()
    {
        home.getChildFile ("Documents").createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedBenchHome()
    {
        restore ("HOME", previousHome);
        restore ("XDG_CONFIG_HOME", previousConfig);
        home.deleteRecursively();
    }

    juce::File getHome() const { return home; }

private:
    static std::optional<std::string> read (const char* name)
    {
        if (const auto* value = std::getenv (name))
            return std::string (value);

        return std::nullopt;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    std::optional<std::string> previousHome { read ("HOME") }, previousConfig { read ("XDG_CONFIG_HOME") };
    juce::File home { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("yelt-bench-home-" + juce::Uuid().toString()) };

    JUCE_DECLARE_NON_COPYABLE (ScopedBenchHome)
};

} // namespace yelt::bench
