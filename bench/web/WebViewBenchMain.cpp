// The web-view benchmarks run in a JUCE application, which JUCE can re-execute as a view's
// browser process (a plain main cannot host a WebKit view). Run under a display:
//   xvfb-run -a build/release/bench/web/yelt_webview_benchmarks

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    int benchArgc = 0;
    char** benchArgv = nullptr;

    class WebViewBenchApplication final : public juce::JUCEApplicationBase
    {
    public:
        const juce::String getApplicationName() override    { return "YeltWebViewBenchmarks"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        bool moreThanOneInstanceAllowed() override          { return true; }

        void initialise (const juce::String&) override
        {
            benchmark::Initialize (&benchArgc, benchArgv);

            if (benchmark::ReportUnrecognizedArguments (benchArgc, benchArgv))
            {
                setApplicationReturnValue (1);
            }
            else
            {
                benchmark::RunSpecifiedBenchmarks();
                benchmark::Shutdown();
            }

            quit();
        }

        void shutdown() override {}
        void anotherInstanceStarted (const juce::String&) override {}
        void systemRequestedQuit() override { quit(); }
        void suspended() override {}
        void resumed() override {}
        void unhandledException (const std::exception*, const juce::String&, int) override { quit(); }
    };

    juce::JUCEApplicationBase* createApplication() { return new WebViewBenchApplication(); }
}

int main (int argc, char* argv[])
{
    benchArgc = argc;
    benchArgv = argv;

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cerr << "the web-view benchmarks need a display (run them under Xvfb)\n";
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
