// The plug-in window beside JUCE's GenericAudioProcessorEditor for the same processor: time from the
// constructor, through the plug-in window's first-show step, to the first paint, memory of an open window (no web view shown), and the CPU an open,
// idle window costs over 10 s once a take has ended. Needs a display (run under Xvfb).

#include <benchmark/benchmark.h>

#include "BenchHome.h"
#include "editor/PluginEditor.h"
#include "support/MessageLoop.h"

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>

namespace
{
using yelt::test::runMessagesFor;

/** A fresh home with a saved session, so the window opens logged in, as a returning user sees it. */
struct BenchHome
{
    BenchHome() { AccountFiles::writeSessionFile ("bench", "bench-token"); }

    yelt::bench::ScopedBenchHome home;
};

/** True when there is a display to open windows on. JUCE handles X errors only inside a JUCE
    application; like a host, this program reports none and carries on (on a display without a
    window manager some atoms a window asks for do not exist).
*/
bool hasDisplay()
{
    static const bool tolerant = [] { XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }); return true; }();
    juce::ignoreUnused (tolerant);
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

enum class WindowKind { plugin, generic, pluginRecording };

std::unique_ptr<juce::AudioProcessorEditor> makeWindow (WindowKind kind, AudioPluginAudioProcessor& processor)
{
    if (kind != WindowKind::generic)
        return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());

    return std::make_unique<juce::GenericAudioProcessorEditor> (processor);
}

/** Puts the window on screen and paints everything it has to show once. */
void showAndPaint (juce::Component& window)
{
    window.setTopLeftPosition (20, 20);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    // The plug-in window builds what it shows (the logged-in controls) in a message its first show
    // posts: run messages one at a time until it has.
    if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (&window))
        while (! editor->hasStartedOnFirstShow())
            runMessagesFor (0);

    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}

juce::int64 residentKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (juce::int64) resident * (juce::int64) ::sysconf (_SC_PAGESIZE) / 1024;
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
}

//==============================================================================
void BM_WindowOpenToFirstPaint (benchmark::State& state)
{
    if (! hasDisplay())
        return state.SkipWithError ("needs a display");

    BenchHome home;
    AudioPluginAudioProcessor processor;
    const auto kind = (WindowKind) state.range (0);

    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        auto window = makeWindow (kind, processor);
        showAndPaint (*window);
        state.SetIterationTime (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));

        window->removeFromDesktop();
        window.reset();
        runMessagesFor (5);
    }

    state.SetLabel (kind == WindowKind::plugin ? "plug-in window, logged in" : "GenericAudioProcessorEditor");
}

void BM_OpenWindowMemory (benchmark::State& state)
{
    if (! hasDisplay())
        return state.SkipWithError ("needs a display");

    BenchHome home;
    AudioPluginAudioProcessor processor;
    const auto kind = (WindowKind) state.range (0);
    constexpr int windows = 8;

    // One window first, so fonts, artwork caches and the X connection are not counted.
    {
        auto warmUp = makeWindow (kind, processor);
        showAndPaint (*warmUp);
        warmUp->removeFromDesktop();
    }
    runMessagesFor (50);

    for (auto _ : state)
    {
        const auto before = residentKilobytes();
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> open;

        // Several windows at once on one processor (whose 40 MB capture buffer is not the window's);
        // each keeps its web views unstarted.
        for (int i = 0; i < windows; ++i)
        {
            open.push_back (makeWindow (kind, processor));
            showAndPaint (*open.back());
        }

        runMessagesFor (50);
        state.counters["KB_per_window"] = (double) (residentKilobytes() - before) / windows;

        for (auto& window : open)
            window->removeFromDesktop();
    }

    state.SetLabel (kind == WindowKind::plugin ? "plug-in window, no web view shown" : "GenericAudioProcessorEditor");
}

void BM_IdleOpenWindowCpu (benchmark::State& state)
{
    if (! hasDisplay())
        return state.SkipWithError ("needs a display");

    BenchHome home;
    AudioPluginAudioProcessor processor;
    const auto kind = (WindowKind) state.range (0);

    auto window = makeWindow (kind, processor);
    showAndPaint (*window);

    // A take is recorded and ends, so the live level display ran and has stopped again.
    if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (window.get()))
    {
        // A second of a 220 Hz tone (a new buffer's contents are undefined).
        juce::AudioBuffer<float> take (1, 48000);

        for (int i = 0; i < take.getNumSamples(); ++i)
            take.setSample (0, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * (float) i / 48000.0f));

        processor.recordBuffer.makeCopyOf (take);
        processor.recordBufferLen = 48000;
        processor.recordData = true;
        editor->recordingStarted();
        runMessagesFor (200);
        // The reference: a take still recording, with the display-synchronised level display on.
        if (kind == WindowKind::plugin)
        {
            processor.recordData = false;
            editor->takeStopped (ProcessorEditorHooks::TakeEnd::hostStopped);
        }
    }

    juce::Desktop::setMousePosition ({ 1900, 1100 }); // the mouse rests away from the window
    runMessagesFor (500);

    for (auto _ : state)
    {
        const auto cpuBefore = processCpuSeconds();
        const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
        runMessagesFor (10000);
        const auto wallSeconds = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
        state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - cpuBefore) / wallSeconds;
    }

    window->removeFromDesktop();
    processor.recordData = false;
    state.SetLabel (kind == WindowKind::plugin ? "plug-in window, logged in, after a take"
                  : kind == WindowKind::generic ? "GenericAudioProcessorEditor"
                                                : "plug-in window while a take records (live level display)");
}
} // namespace

BENCHMARK (BM_WindowOpenToFirstPaint)->Arg ((int) WindowKind::plugin)->Arg ((int) WindowKind::generic)
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_OpenWindowMemory)->Arg ((int) WindowKind::plugin)->Arg ((int) WindowKind::generic)
    ->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_IdleOpenWindowCpu)->Arg ((int) WindowKind::plugin)->Arg ((int) WindowKind::generic)->Arg ((int) WindowKind::pluginRecording)
    ->Unit (benchmark::kSecond)->Iterations (1);
