// The request thread's cost against one bare libcurl request to the same local endpoint.
// The requester sends a probe GET before its POST and runs on a thread of its own, so about two
// round trips plus a thread start are expected; "process_cpu_us" shows that nobody spins meanwhile.

#include "BenchService.h"

#include "service/RequesterPool.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/resource.h>

namespace
{
    /** The local service on a free port, for the whole benchmark run. */
    struct RequesterService
    {
        // Members are built in declaration order, so the service is already started or has failed
        // when url is set on the next line.
        BenchService running;
        // An empty url means the service did not start, and both benchmarks skip on it.
        juce::String url { running.isRunning() ? running.getApiUrl() : juce::String() };
    };

    // The function-local static is built on the first call only, so both benchmarks share one
    // service started once per process.
    RequesterService& service()
    {
        static RequesterService instance;
        return instance;
    }

    // User plus system time of the whole process, every thread included, so the requester's own
    // thread is counted. Example: utime 1 s 200000 µs and stime 0 s 50000 µs give 1.25e6.
    double processCpuMicroseconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1.0e6
               + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }

    // sizeof counts the terminating NUL, hence the "- 1" wherever the body length is passed.
    const char requestBody[] = "{\n  \"username\": \"demo\"\n}";

    // libcurl write callback: returning size * count reports every byte as taken; any other count
    // would abort the transfer.
    size_t collect (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }
}

static void BM_BareCurlPost (benchmark::State& state)
{
    const auto url = service().url;

    if (url.isEmpty())
    {
        state.SkipWithError ("the local service did not start");
        return;
    }

    const auto cpuBefore = processCpuMicroseconds();

    for (auto _ : state)
    {
        std::string reply;
        // A fresh easy handle each iteration, so no connection is reused from an earlier
        // iteration.
        auto* curl = curl_easy_init();
        curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, requestBody);
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) (sizeof (requestBody) - 1));
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 30000L);
        const auto result = curl_easy_perform (curl);
        curl_easy_cleanup (curl);

        // An empty reply counts as a failure too, as it does for the requester.
        if (result != CURLE_OK || reply.empty())
        {
            state.SkipWithError ("bare request failed");
            return;
        }
    }

    // Process CPU over the whole loop divided by the iteration count gives CPU per request.
    state.counters["process_cpu_us"] = benchmark::Counter ((processCpuMicroseconds() - cpuBefore) / (double) state.iterations());
}

static void BM_ThreadedRequester (benchmark::State& state)
{
    const auto url = service().url;

    if (url.isEmpty())
    {
        state.SkipWithError ("the local service did not start");
        return;
    }

    RequesterPool pool;
    // Both callbacks signal this event; succeeded becomes true only on a non-empty reply.
    juce::WaitableEvent done;
    std::atomic<bool> succeeded { false };

    const auto cpuBefore = processCpuMicroseconds();

    for (auto _ : state)
    {
        // Cleared first so a success from the previous iteration cannot pass this one.
        succeeded = false;
        pool.start (std::make_unique<ThreadedRequester> (url,
                                                         juce::MemoryBlock (requestBody, sizeof (requestBody) - 1),
                                                         [&] (juce::String reply) { succeeded = reply.isNotEmpty(); done.signal(); },
                                                         [&] (juce::String) { done.signal(); }));

        // A 60 s timeout or the error callback skips the run; break rather than return lets the
        // pool still shut down below.
        if (! done.wait (60000) || ! succeeded)
        {
            state.SkipWithError ("request failed");
            break;
        }
    }

    state.counters["process_cpu_us"] = benchmark::Counter ((processCpuMicroseconds() - cpuBefore) / (double) state.iterations());
    pool.shutdown();
}

// Real time, since the work waits on the network or runs on another thread and the main thread's
// CPU time would miss it.
BENCHMARK (BM_BareCurlPost)->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_ThreadedRequester)->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
