// The editor tests' entry point: a JUCE application that runs every GoogleTest case from
// initialise() on the message thread and quits with the result. Being an application (not a
// plain main) lets JUCE re-execute this binary as the helper process of a web view.

#include "AssertionWatch.h"
#include "support/ExitWatch.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <iostream>

namespace
{
    int testArgc = 0;
    char** testArgv = nullptr;

    class EditorTestApplication final : public juce::JUCEApplicationBase
    {
    public:
        const juce::String getApplicationName() override    { return "YeltEditorTests"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        bool moreThanOneInstanceAllowed() override          { return true; }

        void initialise (const juce::String&) override
        {
            ::testing::InitGoogleTest (&testArgc, testArgv);

            {
                const yelt::test::ScopedAssertionWatch watch;
                setApplicationReturnValue (RUN_ALL_TESTS());
            }

            yelt::test::failOnAssertionsUntilExit();
            quit();
        }

        void shutdown() override {}
        void anotherInstanceStarted (const juce::String&) override {}
        void systemRequestedQuit() override { quit(); }
        void suspended() override {}
        void resumed() override {}

        void unhandledException (const std::exception* e, const juce::String& file, int line) override
        {
            std::cerr << "unhandled exception at " << file << ":" << line << ": " << (e != nullptr ? e->what() : "?") << "\n";
            setApplicationReturnValue (1);
            quit();
        }
    };

    juce::JUCEApplicationBase* createEditorTestApplication() { return new EditorTestApplication(); }

    /** JUCE loads the X libraries at run time and unloads them at exit, after which the leak
        checker sees what Xlib keeps for the process's lifetime as leaked from an unknown module.
        Keeping them loaded leaves that memory reachable, so only our own leaks are reported.
    */
    void keepXLibrariesLoaded()
    {
        for (auto* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                            "libXrender.so.1", "libXrandr.so.2", "libXss.so.1" })
            ::dlopen (name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
}

int main (int argc, char* argv[])
{
    testArgc = argc;
    testArgv = argv;

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cerr << "yelt_editor_tests needs a display: run it under Xvfb (scripts/test.sh starts one)\n";
        return 1;
    }

    keepXLibrariesLoaded();
    juce::JUCEApplicationBase::createInstance = &createEditorTestApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
