#include "FakeXdgOpen.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace yelt::test
{

FakeXdgOpen::FakeXdgOpen()
    : previousPath (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin")),
      folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("yelt-fake-xdg-" + juce::Uuid().toString()))
{
    folder.createDirectory();
    const auto script = folder.getChildFile ("xdg-open");
    // The shell creates a redirection's file before writing to it: a reader polling for call files
    // could find one still empty. The call is written under another name and renamed when complete.
    const auto dir = folder.getFullPathName();
    script.replaceWithText ("#!/bin/sh\n"
                            "printf '%s\\n%s' \"$#\" \"$1\" > \"" + dir + "/writing.$$\"\n"
                            "mv \"" + dir + "/writing.$$\" \"" + dir + "/call.$$\"\n", false, false, "\n");
    script.setExecutePermission (true);
    ::setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
}

FakeXdgOpen::~FakeXdgOpen()
{
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
    folder.deleteRecursively();
}

juce::StringArray FakeXdgOpen::calls() const
{
    juce::StringArray result;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "call.*"))
        result.add (file.loadFileAsString());

    return result;
}

int childProcessesNamed (const juce::String& name)
{
    int count = 0;
    const auto self = juce::String ((int) ::getpid());

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // /proc files report a size of 0, which juce::File reads as empty.
        std::ifstream file (entry.getChildFile ("stat").getFullPathName().toStdString());
        const juce::String stat (std::string (std::istreambuf_iterator<char> (file), {}));
        const auto command = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (command == name && fields.size() > 2 && fields[1] == self)
            ++count;
    }

    return count;
}

} // namespace yelt::test
