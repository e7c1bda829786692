// The entry point of every GoogleTest runner; the thread that runs the tests is JUCE's message
// thread, so tests post and pump messages as the plug-in's message thread would.
//
// A headless runner runs them straight from main. A runner on the display (YELT_TEST_ON_DISPLAY,
// which yelt_add_gtest's ON_DISPLAY sets) runs them from a JUCE application (TestApplication), since
// JUCE re-executes the program as a web view's browser process, and fails a test on any JUCE
// assertion logged during it. Either fails the run on an assertion logged after the last test.

#include "support/AssertionWatch.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <optional>

#if YELT_TEST_ON_DISPLAY
 #include "support/TestApplication.h"

 #include <dlfcn.h>
#endif

namespace
{
    int runTests (int& argc, char** argv, bool failOnAssertionsDuringEachTest)
    {
        ::testing::InitGoogleTest (&argc, argv);
        auto result = 0;

        {
            std::optional<yelt::test::ScopedAssertionWatch> watch;

            if (failOnAssertionsDuringEachTest)
                watch.emplace();

            result = RUN_ALL_TESTS();
        }

        yelt::test::failOnAssertionsUntilExit();
        return result;
    }

   #if YELT_TEST_ON_DISPLAY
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
   #endif
}

int main (int argc, char** argv)
{
   #if YELT_TEST_ON_DISPLAY
    keepXLibrariesLoaded();
    return yelt::test::TestApplication::run (argc, argv, "YeltTests", [&argc, argv] { return runTests (argc, argv, true); });
   #else
    const juce::ScopedJuceInitialiser_GUI juce;
    return runTests (argc, argv, false);
   #endif
}
