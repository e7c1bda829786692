// Feeds files to the fuzz entries without libFuzzer, so that a corpus runs as a regression test in
// any build (CTest runs it over every corpus in the release and AddressSanitizer builds).
//
// Usage: yelt_fuzz_corpus <entry> <file or folder>...   (entry names: FuzzEntryPoints.h)

#include "FuzzEntryPoints.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <entry> <file or folder>...\n", argv[0]);
        return 2;
    }

    const yelt::fuzz::Entry* entry = nullptr;

    for (const auto& candidate : yelt::fuzz::entries)
        if (std::strcmp (candidate.name, argv[1]) == 0)
            entry = &candidate;

    if (entry == nullptr)
    {
        std::fprintf (stderr, "no entry named %s\n", argv[1]);
        return 2;
    }

    yelt::fuzz::setUp();

    juce::Array<juce::File> inputs;

    for (int i = 2; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));

        if (path.isDirectory())
            inputs.addArray (path.findChildFiles (juce::File::findFiles, true));
        else if (path.existsAsFile())
            inputs.add (path);
        else
        {
            std::fprintf (stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }

    // In name order, so that a failing run is the same run every time.
    std::sort (inputs.begin(), inputs.end());

    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;

        if (! input.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", input.getFullPathName().toRawUTF8());
            return 2;
        }

        // A crash or a failed check ends the process here, after this line names the input.
        std::fprintf (stderr, "%s: %s\n", entry->name, input.getFullPathName().toRawUTF8());
        entry->run (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    }

    if (inputs.isEmpty())
    {
        std::fprintf (stderr, "no inputs\n");
        return 1;
    }

    std::printf ("%s: %d passed, 0 failed\n", entry->name, inputs.size());
    return 0;
}
