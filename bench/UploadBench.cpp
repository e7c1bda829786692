// The upload of a 90-second take at 48 kHz against the local service, which answers with the upload
// itself (no conversion time to subtract):
//  - the round trip from startThread() to the reply's last byte, beside a bare libcurl POST of the
//    same multipart body to the same service;
//  - the reply's last byte to the converted take playable (installed), beside a bare soxr one-shot
//    of the same samples from 44100 Hz to the session rate;
//  - the peak memory from the Process click to the installed take, stage by stage, against the
//    take's own size (floats at the session rate).

#include "BenchHome.h"
#include "BenchMessageLoop.h"
#include "BenchService.h"
#include "support/QuietEditorHooks.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadMetadata.h"
#include "service/UploadThread.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>

namespace
{
    constexpr double sessionRate = 48000.0;
    constexpr double takeSeconds = 90.0;
    const juce::String username ("bench");

    using Clock = std::chrono::steady_clock;

    /** An editor that notes when the upload's messages reach it: the reply accepted (right after its
        last byte) and the converted take installed.
    */
    class TimingEditor final : public yelt::test::QuietEditorHooks
    {
    public:
        explicit TimingEditor (AudioPluginAudioProcessor& p) : processor (p) {}

        void statusChanged() override
        {
            if (processor.uploadState.load() == UploadState::accepted && accepted == Clock::time_point())
                accepted = Clock::now();
        }

        void showMuteButton() override { installed = Clock::now(); }

        void reset() { accepted = installed = {}; }

        Clock::time_point accepted, installed;

    private:
        AudioPluginAudioProcessor& processor;
    };

    /** The upload's time beside its reference's, added up iteration by iteration and reported as
        their means (the reference under its own counter name) and their ratio.
    */
    struct BesideReference
    {
        void add (benchmark::State& state, double referenceMs, double uploadSeconds)
        {
            state.SetIterationTime (uploadSeconds);
            referenceTotalMs += referenceMs;
            uploadTotalMs += uploadSeconds * 1000.0;
        }

        void report (benchmark::State& state, const char* referenceCounter) const
        {
            state.counters[referenceCounter] = referenceTotalMs / (double) state.iterations();
            state.counters["upload_ms"] = uploadTotalMs / (double) state.iterations();
            state.counters["ratio"] = uploadTotalMs / referenceTotalMs;
        }

        double referenceTotalMs = 0.0, uploadTotalMs = 0.0;
    };

    /** Lives until JUCE shuts down (the processor and the pool need the message manager). */
    struct UploadRig final : private juce::DeletedAtShutdown
    {
        UploadRig()
        {
            if (! service.isRunning())
                return;

            yelt::overrideServiceBaseUrlsForTesting (service.getApiUrl(), service.website);
            token = service.control ("/users", juce::JSON::parse (R"({"username":"bench","email":"bench@example.test","password":"bench-pass","credits":2147483647})"))
                        ["token"].toString();
            service.control ("/settings", juce::JSON::parse (R"({"reply_unconverted":true})"));

            processor.editorRef = &editor;
            processor.setVoiceChoice ("Neutral", 0);
            processor.prepareToPlay (sessionRate, 512);
            const auto n = (int) (takeSeconds * sessionRate);

            for (int i = 0; i < n; ++i)
                processor.recordBuffer.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sessionRate));

            processor.recordBufferLen = n;
            metadata = UploadMetadata::make (processor.getVoiceChoice().voice, 0.0, yelt::parameters::storedTiming (processor.parameterState),
                                            username, token, AudioPluginAudioProcessor::getHostAndWrapperString()).toJson();
            processor.renderUploadTake (wav, source);
        }

        ~UploadRig() override
        {
            // The process-wide upload pool (deleted at shutdown before this) has stopped every upload.
            processor.editorRef = nullptr;
            yelt::overrideServiceBaseUrlsForTesting ({}, {});
        }

        bool isReady() const { return token.isNotEmpty() && ! wav.isEmpty(); }

        /** Runs the main thread's message loop until done() holds, for as long as an upload may take. */
        static bool pumpUntil (const std::function<bool()>& done) { return yelt::bench::pumpUntil (done, 120000); }

        /** Lets the upload end and every message it posted run (untimed). The pool deletes an ended
            upload in one of those messages, so only the pool is asked.
        */
        void settle()
        {
            pumpUntil ([this] { return ! pool.isUploadingFor (processor); });
            auto ran = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([ran] { *ran = true; });
            pumpUntil ([ran] { return ran->load(); });
            pumpUntil (yelt::bench::requestsFinished);
        }

        // First in, last out: the converted takes installed save their result files under HOME.
        yelt::bench::ScopedBenchHome home;
        BenchService service { { "--enable-control" } };
        juce::String token, metadata;
        // On the heap: the processor is over-aligned, which DeletedAtShutdown's delete does not honour.
        std::unique_ptr<AudioPluginAudioProcessor> processorHolder { std::make_unique<AudioPluginAudioProcessor>() };
        AudioPluginAudioProcessor& processor { *processorHolder };
        TimingEditor editor { processor };
        juce::MemoryBlock wav;
        AudioPluginAudioProcessor::UploadSource source;
        UploadPool& pool { *UploadPool::getInstance() };
    };

    UploadRig& rig()
    {
        static auto* instance = new UploadRig();
        return *instance;
    }

    size_t collect (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }

    std::string multipartBody (const std::string& boundary, const juce::MemoryBlock& wav, const juce::String& metadata)
    {
        const auto part = [&] (const char* name, const char* type)
        {
            return "\r\nContent-Disposition: form-data; name=\"" + std::string (name) + "\"; filename=\"\"\r\nContent-Type: "
                   + type + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
        };

        std::string body = "--" + boundary + part ("toprocess", "application/x-octet-stream");
        body.append (static_cast<const char*> (wav.getData()), wav.getSize());
        body += "\r\n--" + boundary + part ("metadata", "text/plain") + metadata.toStdString() + "\r\n--" + boundary + "--\r\n";
        return body;
    }

    /** Peak and current resident memory of this process, in bytes; the peak can be reset. */
    struct ResidentMemory
    {
        static size_t read (const char* field)
        {
            std::ifstream status ("/proc/self/status");
            std::string line;

            while (std::getline (status, line))
                if (line.rfind (field, 0) == 0)
                    return (size_t) std::stoull (line.substr (std::strlen (field))) * 1024;

            return 0;
        }

        static size_t peak() { return read ("VmHWM:"); }
        static size_t current() { return read ("VmRSS:"); }
        static bool resetPeak() { std::ofstream ("/proc/self/clear_refs") << "5"; return peak() > 0; }
    };
}

//==============================================================================
namespace
{
    /** One bare libcurl POST of the submit body; its duration, or a negative value on failure. */
    double bareCurlSubmit (const std::string& url, const std::string& contentType, const std::string& body, size_t expectedReply)
    {
        std::string reply;
        auto* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append (nullptr, contentType.c_str());
        curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.size());
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 120000L);

        const auto started = Clock::now();
        const auto result = curl_easy_perform (curl);
        const auto ended = Clock::now();

        long status = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all (headers);
        curl_easy_cleanup (curl);

        if (result != CURLE_OK || status != 200 || reply.size() != expectedReply)
            return -1.0;

        return std::chrono::duration<double, std::milli> (ended - started).count();
    }
}

// Each iteration runs the bare request and the upload back to back, so that the load of the
// machine weighs on both alike; the time reported is the upload's.
static void BM_UploadThreadRoundTrip90s (benchmark::State& state)
{
    auto& r = rig();

    if (! r.isReady())
    {
        state.SkipWithError ("the local service did not start");
        return;
    }

    const std::string boundary = "1f3a9c0d2e4b5a69";
    const auto body = multipartBody (boundary, r.wav, r.metadata);
    const auto url = (r.service.getApiUrl() + "/submit").toStdString();
    const auto contentType = "Content-Type: multipart/form-data; boundary=" + boundary;
    BesideReference times;

    for (auto _ : state)
    {
        const auto bare = bareCurlSubmit (url, contentType, body, r.wav.getSize());

        r.editor.reset();
        auto upload = std::make_unique<UploadThread> (r.processor, "", r.wav, r.metadata, r.source);

        const auto started = Clock::now();
        r.pool.start (std::move (upload));
        r.settle();

        if (bare < 0.0 || r.editor.accepted == Clock::time_point() || ! r.processor.prevProc.load())
        {
            state.SkipWithError ("a request failed");
            return;
        }

        times.add (state, bare, std::chrono::duration<double> (r.editor.accepted - started).count());
    }

    times.report (state, "bare_curl_ms");
    state.counters["body_MB"] = (double) body.size() / 1.0e6;
}

//==============================================================================
namespace
{
    /** The same conversion as a bare soxr one-shot call with the project's settings; milliseconds. */
    double bareSoxrOneShot (const std::vector<float>& input, std::vector<float>& output)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        auto quality = soxr_quality_spec (SOXR_32_BITQ | SOXR_LINEAR_PHASE, 0);
        quality.precision = 33.0;
        quality.passband_end = 0.965;
        quality.stopband_begin = 1.0;
        const auto runtime = soxr_runtime_spec (1);

        const auto started = Clock::now();
        size_t done = 0;
        const auto error = soxr_oneshot (44100.0, sessionRate, 1, input.data(), input.size(), nullptr,
                                         output.data(), output.size(), &done, &io, &quality, &runtime);
        const auto ended = Clock::now();
        benchmark::DoNotOptimize (output.data());

        return error == nullptr ? std::chrono::duration<double, std::milli> (ended - started).count() : -1.0;
    }
}

// The reply's last byte to the converted take installed, beside soxr converting the same samples
// on its own, back to back in each iteration; the time reported is the upload's.
static void BM_ReplyToPlayable90s (benchmark::State& state)
{
    auto& r = rig();

    if (! r.isReady())
    {
        state.SkipWithError ("the local service did not start");
        return;
    }

    // The service answers with the upload itself: these are the samples the upload converts.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (r.wav, false), true));
    std::vector<float> input ((size_t) reader->lengthInSamples), output ((size_t) std::ceil ((double) input.size() * sessionRate / 44100.0));
    float* const destination[] = { input.data() };
    reader->read (destination, 1, 0, (int) input.size());

    BesideReference times;

    for (auto _ : state)
    {
        const auto bare = bareSoxrOneShot (input, output);

        r.editor.reset();
        auto upload = std::make_unique<UploadThread> (r.processor, "", r.wav, r.metadata, r.source);
        r.pool.start (std::move (upload));
        r.settle();

        if (bare < 0.0 || r.editor.accepted == Clock::time_point() || r.editor.installed == Clock::time_point())
        {
            state.SkipWithError ("a conversion failed");
            return;
        }

        times.add (state, bare, std::chrono::duration<double> (r.editor.installed - r.editor.accepted).count());
    }

    times.report (state, "bare_soxr_ms");
}

//==============================================================================
static void BM_ProcessClickPeakMemory90s (benchmark::State& state)
{
    auto& r = rig();

    if (! r.isReady() || ! ResidentMemory::resetPeak())
    {
        state.SkipWithError (r.isReady() ? "peak resident memory cannot be reset here" : "the local service did not start");
        return;
    }

    // Resident memory follows what is allocated only when freed blocks go back to the system: large
    // blocks are mapped one by one, at a fixed threshold, and the heap's top is trimmed at once.
    // (By default the allocator raises its threshold after each large free and keeps the memory.)
    mallopt (M_MMAP_THRESHOLD, 256 * 1024);
    mallopt (M_TRIM_THRESHOLD, 256 * 1024);

    const auto takeBytes = takeSeconds * sessionRate * sizeof (float);
    double render = 0, sending = 0, receiving = 0, converting = 0, saving = 0;

    for (auto _ : state)
    {
        r.processor.clearProcessedBuffer();
        r.processor.prevProc = false;
        r.processor.uploadState = UploadState::idle;

        const auto baseline = (double) ResidentMemory::current();
        ResidentMemory::resetPeak();
        const auto stagePeak = [&]
        {
            const auto peak = (double) ResidentMemory::peak() - baseline;
            ResidentMemory::resetPeak();
            return peak;
        };

        // The click: the take rendered into the editor's block, then the upload started with it.
        juce::MemoryBlock uploadWav;
        AudioPluginAudioProcessor::UploadSource source;
        r.processor.renderUploadTake (uploadWav, source);
        render = std::max (render, stagePeak());

        auto upload = std::make_unique<UploadThread> (r.processor, "", uploadWav, r.metadata, source);
        r.pool.start (std::move (upload));
        uploadWav.reset(); // the editor lets its block go once the upload holds a copy

        r.pumpUntil ([&] { return r.processor.uploadState.load() >= UploadState::receiving || ! r.pool.isUploadingFor (r.processor); });
        sending = std::max (sending, stagePeak());
        r.pumpUntil ([&] { return r.processor.uploadState.load() == UploadState::accepted || ! r.pool.isUploadingFor (r.processor); });
        receiving = std::max (receiving, stagePeak());
        r.pumpUntil ([&] { return r.processor.prevProc.load() || ! r.pool.isUploadingFor (r.processor); });
        converting = std::max (converting, stagePeak());
        r.settle();
        saving = std::max (saving, stagePeak());

        if (! r.processor.prevProc.load())
        {
            state.SkipWithError ("upload failed");
            return;
        }
    }

    state.counters["take_MB"] = takeBytes / 1.0e6;
    state.counters["render_x"] = render / takeBytes;
    state.counters["sending_x"] = sending / takeBytes;
    state.counters["receiving_x"] = receiving / takeBytes;
    state.counters["converting_x"] = converting / takeBytes;
    state.counters["saving_x"] = saving / takeBytes;
    state.counters["peak_x"] = std::max ({ render, sending, receiving, converting, saving }) / takeBytes;
}

BENCHMARK (BM_UploadThreadRoundTrip90s)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (5.0);
BENCHMARK (BM_ReplyToPlayable90s)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (5.0);
BENCHMARK (BM_ProcessClickPeakMemory90s)->Iterations (3)->Unit (benchmark::kMillisecond);
