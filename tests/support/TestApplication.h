#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace yelt::test
{

/** A JUCE application that runs one body from initialise(), on the message thread, and quits with
    the body's result as the process's status.

    Runners that show web views need it: JUCE re-executes the running program as a web view's
    browser process, which only an application's main recognises. The GUI test runners and the
    web-view benchmarks start through run().
*/
class TestApplication final : public juce::JUCEApplicationBase
{
public:
    using Body = std::function<int()>;

    /** The whole of main(): refuses to start without a display (status 1), else runs the
        application, or the browser process JUCE asked this program to be.
    */
    static int run (int argc, char** argv, const juce::String& name, Body body);

    TestApplication (const juce::String& name, Body body);

    const juce::String getApplicationName() override    { return name; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override;
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String& file, int line) override;

private:
    const juce::String name;
    const Body body;
};

} // namespace yelt::test
