// The memory of the plug-in window with all its child processes (the web views' browser processes
// and WebKit's network and web processes under them) after a user has visited the sign-up page,
// closed it, visited the password-reset page, closed it, logged in and opened the voice library.
// Reference in the same run: the same window showing its login form, before any page was visited.
// Memory is the proportional set size (PSS, from /proc/<pid>/smaps_rollup), summed over this
// process and the views' processes ("_procs": how many of those run); one that outlived its parent
// still counts. The local service, also a child of this process, does not. "close_pass_ms" is the
// longest pass of the message loop while a closed page's processes end (over all runs).

#include "service/LocalService.h"
#include "../BenchMessageLoop.h"

#include "editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include "../BenchHome.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
using namespace yelt::bench;

/** A home of its own and an account on a local service, for the whole run. */
struct MemoryBenchAccount
{
    MemoryBenchAccount()
    {
        if (service.isRunning())
            token = service.createUser ("memory", "memory@example.test", "memory-password-1", 100);
    }

    ScopedBenchHome home;
    yelt::test::LocalService service;
    juce::String token;
};

MemoryBenchAccount& account()
{
    static MemoryBenchAccount shared;
    return shared;
}

std::string readProcFile (int pid, const char* name)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), {} };
}

/** The state letter and the parent of a process; an empty state when it is gone. */
std::pair<std::string, int> stateAndParent (int pid)
{
    const auto stat = readProcFile (pid, "stat");
    const auto afterName = stat.rfind (')');

    if (afterName == std::string::npos)
        return { {}, 0 };

    std::istringstream fields (stat.substr (afterName + 1));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    return { state, parent };
}

bool isRunning (int pid)
{
    const auto state = stateAndParent (pid).first;
    return ! state.empty() && state != "Z" && state != "X";
}

/** The web views' processes: this process's browser processes and every process below them (not
    the local service, which is a child of this process too).
*/
std::set<int> viewProcesses()
{
    std::multimap<int, int> children;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (entry.getFileName().containsOnly ("0123456789"))
            children.emplace (stateAndParent (entry.getFileName().getIntValue()).second, entry.getFileName().getIntValue());

    std::set<int> found;
    std::vector<int> toVisit;

    for (auto [it, end] = children.equal_range ((int) ::getpid()); it != end; ++it)
    {
        auto commandLine = readProcFile (it->second, "cmdline");
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');

        if (commandLine.find ("--juce-gtkwebkitfork-child") != std::string::npos)
        {
            found.insert (it->second);
            toVisit.push_back (it->second);
        }
    }

    while (! toVisit.empty())
    {
        const auto parent = toVisit.back();
        toVisit.pop_back();

        for (auto [it, end] = children.equal_range (parent); it != end; ++it)
            if (found.insert (it->second).second)
                toVisit.push_back (it->second);
    }

    return found;
}

/** Kilobytes of PSS of one process; 0 when it is gone or hides its figures. */
double pssKilobytes (int pid)
{
    std::istringstream rollup (readProcFile (pid, "smaps_rollup"));

    for (std::string line; std::getline (rollup, line);)
        if (line.rfind ("Pss:", 0) == 0)
            return std::stod (line.substr (4));

    return 0.0;
}

/** Sums this process with every view process that has ever been seen and still runs, so a process
    that outlived its parent counts as well.
*/
struct ProcessTreeMemory
{
    struct Figures
    {
        double megabytes = 0.0;
        int processes = 0; ///< the views' processes that run, without this one
    };

    Figures measure()
    {
        const auto below = viewProcesses();
        seen.insert (below.begin(), below.end());

        Figures figures { pssKilobytes ((int) ::getpid()) / 1024.0, 0 };

        for (auto pid : seen)
        {
            if (! isRunning (pid))
                continue;

            figures.megabytes += pssKilobytes (pid) / 1024.0;
            ++figures.processes;
        }

        return figures;
    }

    std::set<int> seen;
};

/** True once the holder's page is `prefix`... and fully loaded (bounded). */
bool pageLoaded (yelt::LazyWebViewHolder& holder, const juce::String& prefix)
{
    return pumpUntil ([&]
    {
        auto answer = std::make_shared<juce::String>();
        holder.evaluateJavascript ("location.href + ' ' + document.readyState",
                                   [answer] (juce::WebBrowserComponent::EvaluationResult r)
                                   {
                                       if (auto* value = r.getResult())
                                           *answer = value->toString();
                                       else
                                           *answer = "?";
                                   });

        pumpUntil ([answer] { return answer->isNotEmpty(); }, 2000);
        return answer->startsWith (prefix) && answer->endsWith (" complete");
    }, 20000);
}

/** Opens one login page from the form, waits for it, and closes it through its own Close link.
    Then it waits a bounded while for that page's processes to end, as far as they do, and keeps
    the longest pass of the message loop from the click on.
*/
bool visitAndClose (AudioPluginAudioProcessorEditor& window, ProcessTreeMemory& memory, bool signUp, double& longestPassMs)
{
    auto& link = signUp ? window.loginComponent->signUpLink : window.loginComponent->forgotPasswordLink;
    auto& page = signUp ? window.signUpWebView : window.resetPasswordWebView;
    const auto address = account().service.getWebsiteUrl() + (signUp ? "/plugin/sign-up" : "/plugin/reset-password");

    const auto before = viewProcesses();
    link.triggerClick();

    if (! pumpUntil ([&] { return page.isShowing() && page.hasView(); }) || ! pageLoaded (page, address))
        return false;

    memory.measure(); // the page's processes join the processes looked at

    const auto afterVisit = viewProcesses();
    page.evaluateJavascript ("document.getElementById('close').click();");

    // From the click on, the longest single pass of the message loop: the view's end holds the
    // thread while the view waits for its browser process to quit.
    const auto closed = [&] { return ! page.isVisible() && window.loginComponent->isShowing(); };
    auto last = Clock::now();

    pumpUntil ([&]
    {
        const auto now = Clock::now();
        longestPassMs = juce::jmax (longestPassMs, 1000.0 * std::chrono::duration<double> (now - last).count());
        last = now;

        for (auto pid : afterVisit)
            if (before.count (pid) == 0 && isRunning (pid))
                return false;

        return closed();
    }, 5000);

    return closed();
}

void BM_LoginPagesThenLibraryMemory (benchmark::State& state)
{
    if (! account().service.isRunning())
    {
        state.SkipWithError ("no local service");
        return;
    }

    ProcessTreeMemory::Figures reference, loginPagesClosed, withLibrary;
    double longestPassAtClose = 0.0;

    for (auto _ : state)
    {
        account().service.useAsServiceBaseUrls();
        AccountFiles::appDataFile (AccountFiles::sessionFileName).deleteFile();

        auto processor = std::make_unique<AudioPluginAudioProcessor>();
        std::unique_ptr<AudioPluginAudioProcessorEditor> window (dynamic_cast<AudioPluginAudioProcessorEditor*> (processor->createEditor()));
        window->setTopLeftPosition (20, 20);
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        ProcessTreeMemory memory;

        if (! pumpUntil ([&] { return window->loginComponent != nullptr && window->loginComponent->isShowing(); })
            || ! pumpUntil ([&] { return requestsFinished() && window->signUpPageLoaded; }))
        {
            state.SkipWithError ("the login form did not show");
            break;
        }

        pumpUntil ([] { return false; }, 1000);
        const auto atForm = memory.measure();

        if (! visitAndClose (*window, memory, true, longestPassAtClose) || ! visitAndClose (*window, memory, false, longestPassAtClose))
        {
            state.SkipWithError ("a login page did not open or close");
            break;
        }

        const auto afterLoginPages = memory.measure();

        window->onLoginSuccess ("memory", account().token, {}, {});
        window->openWebVoiceBrowser();

        if (! pageLoaded (window->webVoiceBrowser, account().service.getWebsiteUrl() + "/library-v2?q="))
        {
            state.SkipWithError ("the library did not load");
            break;
        }

        pumpUntil ([] { return false; }, 1000);
        const auto atLibrary = memory.measure();

        const auto add = [] (ProcessTreeMemory::Figures& sum, ProcessTreeMemory::Figures figures)
        {
            sum.megabytes += figures.megabytes;
            sum.processes += figures.processes;
        };

        add (reference, atForm);
        add (loginPagesClosed, afterLoginPages);
        add (withLibrary, atLibrary);

        window.reset();
        pumpUntil (requestsFinished);
        processor.reset();
    }

    const auto runs = (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());

    state.counters["form_MB"] = reference.megabytes / runs;
    state.counters["form_procs"] = reference.processes / runs;
    state.counters["pages_closed_MB"] = loginPagesClosed.megabytes / runs;
    state.counters["pages_closed_procs"] = loginPagesClosed.processes / runs;
    state.counters["library_MB"] = withLibrary.megabytes / runs;
    state.counters["library_procs"] = withLibrary.processes / runs;
    state.counters["close_pass_ms"] = longestPassAtClose;
}

BENCHMARK (BM_LoginPagesThenLibraryMemory)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

} // namespace
