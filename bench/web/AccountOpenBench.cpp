// Opening the plug-in window with a saved session until the account's balance shows, beside the
// same window opened without one until the login form shows, and one bare account-information
// request, all against the same local service in the same run. The window must never make the
// message thread wait for the service: "blocked_ms" is the time its constructor and its first-show
// step (where the session is restored or the form built) hold it.

#include "service/LocalService.h"
#include "../BenchMessageLoop.h"

#include "editor/PluginEditor.h"
#include "service/AccountRequests.h"

#include <benchmark/benchmark.h>

#include "../BenchHome.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace
{
using namespace yelt::bench;

constexpr int balance = 1234;

/** A home of its own and an account on a local service, for the whole run. */
struct BenchAccount
{
    BenchAccount()
    {
        if (service.isRunning())
        {
            service.useAsServiceBaseUrls();
            token = service.createUser ("bench", "bench@example.test", "bench-password-1", balance);
        }
    }

    yelt::bench::ScopedBenchHome home;
    yelt::test::LocalService service;
    juce::String token;
};

BenchAccount& account()
{
    static BenchAccount shared;
    return shared;
}

void openWindow (benchmark::State& state, bool withSession)
{
    if (! account().service.isRunning())
    {
        state.SkipWithError ("no local service");
        return;
    }

    double blocked = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<AudioPluginAudioProcessor>();

        if (withSession)
            AccountFiles::writeSessionFile ("bench", account().token);
        else
            AccountFiles::appDataFile (AccountFiles::sessionFileName).deleteFile();

        state.ResumeTiming();

        const auto start = Clock::now();
        std::unique_ptr<AudioPluginAudioProcessorEditor> window (dynamic_cast<AudioPluginAudioProcessorEditor*> (processor->createEditor()));
        blocked += secondsSince (start);

        // The first show posts the step that starts the window; two markers posted around the
        // show time what runs between them, that step with anything the show itself posted.
        auto firstShowStep = std::make_shared<std::pair<Clock::time_point, std::optional<Clock::time_point>>>();
        juce::MessageManager::callAsync ([firstShowStep] { firstShowStep->first = Clock::now(); });
        window->setTopLeftPosition (20, 20);
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        juce::MessageManager::callAsync ([firstShowStep] { firstShowStep->second = Clock::now(); });

        if (! pumpUntil ([&] { return firstShowStep->second.has_value(); }) || ! window->hasStartedOnFirstShow())
            state.SkipWithError ("the window did not start on its first show");

        blocked += std::chrono::duration<double> (firstShowStep->second.value_or (firstShowStep->first) - firstShowStep->first).count();

        const auto shown = withSession
            ? pumpUntil ([&] { return window->topPanel.creditsLink.getButtonText() == "Credits: " + juce::String (balance); })
            : pumpUntil ([&] { return window->loginComponent != nullptr && window->loginComponent->isShowing(); });

        if (! shown)
            state.SkipWithError ("the window did not show what it should");

        // The window's other requests end outside the measurement, before the next opening.
        state.PauseTiming();
        window.reset();
        pumpUntil (requestsFinished);
        processor.reset();
        state.ResumeTiming();
    }

    state.counters["blocked_ms"] = benchmark::Counter (1000.0 * blocked / (double) state.iterations());
}

void BM_OpenWithSessionUntilBalanceShows (benchmark::State& state)   { openWindow (state, true); }
void BM_OpenWithoutSessionUntilFormShows (benchmark::State& state)   { openWindow (state, false); }

void BM_BareInfoRequest (benchmark::State& state)
{
    if (! account().service.isRunning())
    {
        state.SkipWithError ("no local service");
        return;
    }

    for (auto _ : state)
    {
        auto answered = std::make_shared<std::atomic<bool>> (false);
        getInfo ("bench", account().token,
                 [answered] (juce::uint64, juce::StringArray) { *answered = true; },
                 [answered] (juce::String) { *answered = true; });

        if (! pumpUntil ([answered] { return answered->load(); }))
            state.SkipWithError ("no reply");

        state.PauseTiming();
        pumpUntil (requestsFinished);
        state.ResumeTiming();
    }
}

BENCHMARK (BM_OpenWithSessionUntilBalanceShows)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_OpenWithoutSessionUntilFormShows)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_BareInfoRequest)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
