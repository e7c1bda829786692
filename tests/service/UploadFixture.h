#pragma once

#include "LocalServiceSuite.h"

#include "processor/Parameters.h"
#include "service/RequesterPool.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadMetadata.h"
#include "service/UploadThread.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace yelt::test
{

/** A processor with a take and a recording fake of the editor, a local service with an account,
    and an upload pool of the test's own.
*/
class UploadFixture : public LocalServiceSuite
{
protected:
    void SetUp() override
    {
        LocalServiceSuite::SetUp();
        if (HasFatalFailure())
            return;

        service->useAsServiceBaseUrls();
        token = service->createUser (username, username + "@example.test", "secret-pass", startCredits);
        ASSERT_TRUE (token.isNotEmpty());

        freshProcessor();
    }

    /** The service reset and the test's account made again, as each case of a table starts. */
    void freshAccount()
    {
        service->reset();
        token = service->createUser (username, username + "@example.test", "secret-pass", startCredits);
    }

    /** A new processor wired as SetUp wires it, with no editor calls recorded yet. */
    void freshProcessor()
    {
        processor = std::make_unique<AudioPluginAudioProcessor>();
        processor->editorRef = &hooks;
        processor->setVoiceChoice ("Neutral", 0);
        hooks.calls.clear();
    }

    /** Where each case of a table that destroys its processor starts: a fresh account, a fresh
        processor and a half-second take on it.
    */
    void freshAccountAndTake()
    {
        freshAccount();
        freshProcessor();
        setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    }

    void TearDown() override
    {
        service->reset(); // releases faults that still hold a request
        EXPECT_TRUE (pool.shutdown());

        if (processor != nullptr)
            processor->editorRef = nullptr;

        processor.reset();
        waitForChecks();
    }

    /** Lets the connectivity checks still under way end, so none reaches into the next test. */
    static void waitForChecks()
    {
        settleRequests (30000);
    }

    static std::vector<float> sine (double frequency, double seconds, double rate, float amplitude = 0.5f)
    {
        std::vector<float> samples ((size_t) std::lround (seconds * rate));

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate);

        return samples;
    }

    /** A captured take at the session rate, as the audio thread would have left it. */
    void setTake (AudioPluginAudioProcessor& p, const std::vector<float>& samples, double rate)
    {
        p.prepareToPlay (rate, 512);
        p.recordBuffer.copyFrom (0, 0, samples.data(), (int) samples.size());
        p.recordBufferLen = (juce::int64) samples.size();
    }

    /** The settings a Process click on this processor sends, read as the window reads them. */
    static UploadMetadata metadataOf (AudioPluginAudioProcessor& p, double key, const juce::String& user,
                                      const juce::String& userToken)
    {
        return UploadMetadata::make (p.getVoiceChoice().voice, key, yelt::parameters::storedTiming (p.parameterState),
                                     user, userToken, AudioPluginAudioProcessor::getHostAndWrapperString());
    }

    juce::String metadataFor (AudioPluginAudioProcessor& p, double key = 0.0)
    {
        return metadataOf (p, key, username, token).toJson();
    }

    /** Renders the take as the Process button does and starts its upload; the upload stays owned by
        the fixture's pool, so the pointer is good until the test ends.
    */
    UploadThread* startUpload (AudioPluginAudioProcessor& p, const juce::String& metadata,
                               std::function<void (UploadThread&)> configure = {})
    {
        return startUpload (pool, p, metadata, std::move (configure));
    }

    /** The same, owned by another pool (one that the test shuts down as JUCE does). */
    UploadThread* startUpload (UploadPool& owner, AudioPluginAudioProcessor& p, const juce::String& metadata,
                               std::function<void (UploadThread&)> configure = {})
    {
        juce::MemoryBlock wav;
        AudioPluginAudioProcessor::UploadSource source;

        if (! p.renderUploadTake (wav, source))
            return nullptr;

        lastUploadedWav = wav;
        auto upload = std::make_unique<UploadThread> (p, "", wav, metadata, source);
        upload->overallTimeoutMs = 60000;

        if (configure != nullptr)
            configure (*upload);

        auto* raw = upload.get();
        return owner.start (std::move (upload)) ? raw : nullptr;
    }

    /** Waits until the upload's thread is done and every message it posted has run. */
    static bool finish (UploadThread* upload, int timeoutMs = 60000)
    {
        const auto ended = upload != nullptr && runMessagesUntil ([upload] { return upload->hasFinished(); }, timeoutMs);
        drainMessages();
        return ended;
    }

    /** Threads of this process running under this name, as the system knows them. */
    static int countThreadsNamed (const juce::String& name)
    {
        int count = 0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            count += task.getChildFile ("comm").loadFileAsString().trim() == name ? 1 : 0;

        return count;
    }

    juce::File resultFolder() const { return home.getDocuments().getChildFile ("Yelt/Processed"); }

    juce::Array<juce::File> recoveryFiles() const
    {
        return resultFolder().findChildFiles (juce::File::findFiles, false, "Yelt_Processed_Recovered_*.wav");
    }

    juce::Array<juce::File> resultFiles() const
    {
        return resultFolder().findChildFiles (juce::File::findFiles, false, "Yelt_20*.wav");
    }

    static juce::var fault (const char* kind, std::initializer_list<std::pair<const char*, juce::var>> members = {})
    {
        auto action = LocalService::object (members);
        action.getDynamicObject()->setProperty ("kind", kind);
        return action;
    }

    static void addSubmitFault (const juce::var& action, int times = 1)
    {
        service->addFault (LocalService::object ({ { "path", "/api/submit" } }), action, times);
    }

    static juce::var submitLogEntry()
    {
        for (const auto& entry : service->requestLog())
            if (entry["path"].toString() == "/api/submit")
                return entry;

        return {};
    }

    int credits() const { return (int) service->control ("/users/" + username)["credits"]; }

    const juce::String username { "singer" };
    static constexpr int startCredits = 1000;
    juce::String token;

    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    juce::MemoryBlock lastUploadedWav;
    UploadPool pool;
};

/** Energy of one frequency in a signal (Goertzel). */
inline double energyAt (const float* samples, int numSamples, double frequency, double rate)
{
    const auto coefficient = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * frequency / rate);
    double s1 = 0.0, s2 = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

} // namespace yelt::test
