#include "FuzzEntryPoints.h"
#include "FuzzEnvironment.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace yelt::fuzz
{

namespace
{
    /** JUCE logs its assertions on hostile input (JUCE_LOG_ASSERTIONS); millions of such lines
        would only slow the run down.
    */
    class QuietLogger final : public juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    juce::File& home()
    {
        static juce::File folder;
        return folder;
    }

    void removeScratchHome()
    {
        home().deleteRecursively();
    }
}

void setUp()
{
    if (home() != juce::File())
        return;

    // Before anything asks JUCE for the home folder. In memory where there is room: the plug-in's
    // writers sync every file they replace, which on a disk would bound the run's speed.
    char inMemory[] = "/dev/shm/yelt-fuzz-home-XXXXXX";
    char onDisk[] = "/tmp/yelt-fuzz-home-XXXXXX";
    auto* pattern = ::mkdtemp (inMemory) != nullptr ? inMemory : onDisk;

    if (pattern == onDisk && ::mkdtemp (onDisk) == nullptr)
        fail ("no scratch folder");

    home() = juce::File (pattern);
    ::setenv ("HOME", pattern, 1);
    ::setenv ("XDG_CONFIG_HOME", home().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    std::atexit (removeScratchHome);

    // JUCE is never shut down, nor the processor deleted: both would run among the static
    // destructors at exit, after some of JUCE's own statics are gone.
    juce::initialiseJuce_GUI();
    juce::Logger::setCurrentLogger (new QuietLogger());
}

juce::File scratchHome()
{
    return home();
}

void writeScratchFile (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();

    if (! file.replaceWithData (data, size))
        fail ("cannot write a scratch file");
}

void fail (const char* what)
{
    std::fprintf (stderr, "yelt fuzz: %s\n", what);
    std::abort();
}

} // namespace yelt::fuzz
