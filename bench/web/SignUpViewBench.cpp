// The first show of the sign-up view: its browser process starts and the page loads. The
// message thread is blocked while the view is constructed; the rest runs in the browser process.
// References in the same run: the same page loaded into a view that is already running, and the
// page fetched with JUCE's own HTTP client.

#include "service/LocalService.h"
#include "../BenchMessageLoop.h"

#include "editor/web/LazyWebView.h"
#include "editor/web/LoginWebComponent.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace yelt::bench;

class TimedLoginView final : public LoginWebComponent
{
public:
    using LoginWebComponent::LoginWebComponent;

    void pageFinishedLoading (const juce::String& url) override
    {
        LoginWebComponent::pageFinishedLoading (url);
        lastFinished = url;
    }

    juce::String lastFinished;
};

yelt::test::LocalService& service()
{
    static yelt::test::LocalService running;
    return running;
}

juce::String signUpUrl()
{
    return service().getWebsiteUrl() + "/plugin/sign-up?ref=plugin&t=VST3&h=Bench%20(VST3)";
}

/** A window on the display with a sign-up view holder in it, hidden. The view goes before its
    window, as in the editor.
*/
struct SignUpWindow
{
    SignUpWindow()
    {
        window.setBounds (40, 40, 975, 825);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        holder.setBounds (window.getLocalBounds());
        window.addChildComponent (holder);
    }

    TimedLoginView* view() const { return holder.getView(); }

    juce::Component window;
    yelt::LazyWebView<TimedLoginView> holder { [] { return std::make_unique<TimedLoginView> (signUpUrl(), nullptr, juce::File()); } };
};

void BM_SignUpViewFirstShow (benchmark::State& state)
{
    if (! service().isRunning())
    {
        state.SkipWithError ("no local service");
        return;
    }

    double blocked = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = std::make_unique<SignUpWindow>();
        state.ResumeTiming();

        const auto start = Clock::now();
        window->holder.setVisible (true);
        blocked += secondsSince (start);

        if (! pumpUntil ([&] { return window->view() != nullptr && window->view()->lastFinished.startsWith (service().getWebsiteUrl()); }))
            state.SkipWithError ("the page did not finish");

        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }

    state.counters["blocked_ms"] = benchmark::Counter (1000.0 * blocked / (double) state.iterations());
}

void BM_SignUpPageInARunningView (benchmark::State& state)
{
    SignUpWindow window;
    window.holder.setVisible (true);

    if (! pumpUntil ([&] { return window.view() != nullptr && window.view()->lastFinished.startsWith (service().getWebsiteUrl()); }))
    {
        state.SkipWithError ("the page did not finish");
        return;
    }

    for (auto _ : state)
    {
        window.view()->lastFinished.clear();
        window.holder.goToURL (signUpUrl());

        if (! pumpUntil ([&] { return window.view()->lastFinished.startsWith (service().getWebsiteUrl()); }))
            state.SkipWithError ("the page did not finish");
    }
}

void BM_SignUpPageFetchedByJuce (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto stream = juce::URL (signUpUrl()).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                                      .withConnectionTimeoutMs (10000));
        benchmark::DoNotOptimize (stream != nullptr ? stream->readEntireStreamAsString() : juce::String());
    }
}

BENCHMARK (BM_SignUpViewFirstShow)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (BM_SignUpPageInARunningView)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();
BENCHMARK (BM_SignUpPageFetchedByJuce)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();

} // namespace
