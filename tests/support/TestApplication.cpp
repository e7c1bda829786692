/*
 * Runs one body function as a JUCE application. run() parks the name and the body at file scope,
 * points JUCE's factory at a function that builds a TestApplication from them, then enters JUCE's
 * main. initialise() runs the body and quits with its result as the status; an unhandled exception
 * quits with status 1.
 */
#include "support/TestApplication.h"

#include <iostream>

namespace yelt::test
{
namespace
{
    // JUCE creates the application through a plain function pointer; run() leaves what it needs here.
    juce::String pendingName;
    TestApplication::Body pendingBody;

    juce::JUCEApplicationBase* createPendingApplication()
    {
        return new TestApplication (pendingName, std::move (pendingBody));
    }
}

int TestApplication::run (int argc, char** argv, const juce::String& name, Body body)
{
    // JUCE's GUI needs an X display, so the run stops here with status 1 when DISPLAY is unset or
    // empty.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cerr << juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName()
                  << " needs a display: run it under Xvfb (scripts/test.sh starts one)\n";
        return 1;
    }

    pendingName = name;
    pendingBody = std::move (body);
    juce::JUCEApplicationBase::createInstance = &createPendingApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}

TestApplication::TestApplication (const juce::String& n, Body b)
    : name (n), body (std::move (b))
{
}

void TestApplication::initialise (const juce::String&)
{
    // The status is set before quit(), so JUCE's main returns the body's result.
    setApplicationReturnValue (body());
    quit();
}

void TestApplication::unhandledException (const std::exception* e, const juce::String& file, int line)
{
    std::cerr << "unhandled exception at " << file << ":" << line << ": " << (e != nullptr ? e->what() : "?") << "\n";
    setApplicationReturnValue (1);
    quit();
}

} // namespace yelt::test
