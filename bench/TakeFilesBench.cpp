// The upload render of a 90-second 48 kHz take beside a bare one-shot resampling of the same input,
// and the state reload of two 90-second take files with its peak extra memory.

#include <benchmark/benchmark.h>

#include "common/OneShotResampler.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <malloc.h>

#include <atomic>
#include <thread>

namespace
{
constexpr double hostRate = 48000.0;
// 90 s at 48 kHz: 4,320,000 samples.
constexpr int takeSamples = 90 * 48000;
constexpr float timingMs = 20.0f;

// Seeded, so equal seeds give equal takes; each sample lies in [-0.4, 0.4).
std::vector<float> noise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) numSamples);

    for (auto& s : samples)
        s = 0.4f * (2.0f * random.nextFloat() - 1.0f);

    return samples;
}

// The take goes to channel 0, and recordBufferLen marks how much of that buffer counts.
void captureTake (AudioPluginAudioProcessor& processor, const std::vector<float>& take)
{
    processor.recordBuffer.copyFrom (0, 0, take.data(), (int) take.size());
    processor.recordBufferLen = (juce::int64) take.size();
}

// The processor and its take are built once; only createMemoryBlock is timed.
void BM_CreateMemoryBlockForUpload (benchmark::State& state)
{
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (hostRate, 512);
    captureTake (processor, noise (takeSamples, 1));

    auto* timing = processor.parameterState.getParameter (yelt::parameters::timingId);
    // The parameter takes a 0..1 value, so the 20 ms is converted through its range first.
    timing->setValueNotifyingHost (timing->convertTo0to1 (timingMs));

    juce::MemoryBlock block;

    for (auto _ : state)
    {
        processor.createMemoryBlock (block, 44100.0f, false, false);
        benchmark::DoNotOptimize (block.getData());
    }

    // The size of the block from the last iteration.
    state.counters["wavMB"] = (double) block.getSize() / 1.0e6;
}

void BM_BareOneShotResampler (benchmark::State& state)
{
    // The same input the render resamples: 20 ms of silence, then the take.
    const auto delay = (size_t) (timingMs * hostRate / 1000.0);
    auto input = noise (takeSamples, 1);
    // 20 ms * 48000 / 1000 = 960 zero samples go in front of the take.
    input.insert (input.begin(), delay, 0.0f);

    // Output sized for 48 kHz to 44.1 kHz from the padded input length.
    std::vector<float> output ((size_t) yelt::OneShotResampler::getOutputLength ((juce::int64) input.size(), hostRate, 44100.0));

    for (auto _ : state)
    {
        yelt::OneShotResampler::process (input.data(), input.size(), hostRate, output.data(), output.size(), 44100.0);
        benchmark::DoNotOptimize (output.data());
    }
}

void BM_UploadChorusAlone (benchmark::State& state)
{
    // JUCE's chorus with the render's settings over the same input: the part of the render that
    // neither resampling nor encoding explains.
    auto input = noise (takeSamples, 1);
    input.insert (input.begin(), (size_t) (timingMs * hostRate / 1000.0), 0.0f);
    std::vector<float> work (input.size());

    for (auto _ : state)
    {
        // The chorus works in place, so the padded input is copied back each iteration, and that
        // copy is timed as well.
        std::copy (input.begin(), input.end(), work.begin());
        // A new chorus each iteration, so every run starts from the same delay line and LFO state.
        juce::dsp::Chorus<float> chorus;
        // Prepared for blocks of at most 4096 on one channel, the slice size used below.
        chorus.prepare ({ hostRate, 4096, 1 });
        chorus.setRate (0.11f);
        // 20 * 0.27 / 50 = 0.108.
        chorus.setDepth (timingMs * 0.27f / 50.0f);
        chorus.setCentreDelay (5.0f);
        chorus.setFeedback (0.0f);
        chorus.setMix (1.0f);

        float* channels[] = { work.data() };
        juce::dsp::AudioBlock<float> whole (channels, 1, work.size());

        for (size_t start = 0; start < work.size(); start += 4096)
        {
            // The last slice is shorter: 4,320,960 samples are 1054 full slices plus one of 3,776.
            auto slice = whole.getSubBlock (start, juce::jmin ((size_t) 4096, work.size() - start));
            chorus.process (juce::dsp::ProcessContextReplacing<float> (slice));
        }

        benchmark::DoNotOptimize (work.data());
    }
}

/** Heap in use, sampled from another thread while the measured call runs. */
class HeapPeakSampler
{
public:
    // Peak starts at the baseline, so the reported extra can never be negative.
    HeapPeakSampler() : baseline (inUse()), peak (baseline)
    {
        sampler = std::thread ([this]
        {
            while (! done)
            {
                // Only the sampler thread writes peak while it runs.
                peak = juce::jmax (peak.load(), inUse());
                // Polled every 50 µs; a rise and fall between two samples goes unseen.
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });
    }

    /** Most bytes in use above the starting point. */
    double stopAndGetPeakExtraMB()
    {
        done = true;
        // Joined before peak is read, so no sample can land after the result.
        sampler.join();
        return (double) (peak.load() - baseline) / 1.0e6;
    }

private:
    static long long inUse()
    {
        // uordblks counts bytes allocated in the heap arena and hblkhd bytes in mmapped blocks, so
        // large allocations are counted too.
        const auto info = mallinfo2();
        return (long long) (info.uordblks + info.hblkhd);
    }

    long long baseline;
    std::atomic<long long> peak;
    std::atomic<bool> done { false };
    std::thread sampler;
};

void BM_SetStateInformationWithTwoTakes (benchmark::State& state)
{
    // A fresh folder name, so a leftover folder from another run is never reused.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("yelt-bench", {}, false);
    folder.createDirectory();
    const auto takeFile = folder.getChildFile ("take.wav");
    const auto resultFile = folder.getChildFile ("result.wav");

    {
        // The writer's scope ends here, so its buffers are freed before anything is measured.
        AudioPluginAudioProcessor writer;
        writer.prepareToPlay (hostRate, 512);
        captureTake (writer, noise (takeSamples, 2));
        writer.postCloudInputBuffer.setSize (1, takeSamples);
        writer.postCloudInputBuffer.copyFrom (0, 0, noise (takeSamples, 3).data(), takeSamples);

        juce::MemoryBlock wav;
        writer.createMemoryBlock (wav, (float) hostRate, false, true);
        takeFile.replaceWithData (wav.getData(), wav.getSize());
        // The only difference from the call above is the third argument; the two results go to
        // separate files.
        writer.createMemoryBlock (wav, (float) hostRate, true, true);
        resultFile.replaceWithData (wav.getData(), wav.getSize());
    }

    juce::XmlElement xml ("savedParams");
    xml.setAttribute ("userRecordingFilePath", takeFile.getFullPathName());
    xml.setAttribute ("processedRecordingFilePath", resultFile.getFullPathName());
    xml.setAttribute ("voice", "Bench");
    juce::MemoryBlock stateBlock;
    // copyXmlToBinary wraps the XML in the binary form that setStateInformation reads back.
    juce::AudioProcessor::copyXmlToBinary (xml, stateBlock);

    AudioPluginAudioProcessor processor;
    // Sets the rate that the restore converts to, without a full prepareToPlay.
    processor.setRateAndBufferSizeDetails (hostRate, 512);

    // The first restore fills the converted take; later ones replace it, as a host reloading would.
    processor.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());

    // Started after the first restore, so the baseline already holds the converted take and only
    // the cost of replacing it is measured.
    HeapPeakSampler sampler;
    processor.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
    state.counters["peakExtraMB"] = sampler.stopAndGetPeakExtraMB();
    // 4,320,000 floats * 4 bytes = 17.28 MB.
    state.counters["takeMB"] = (double) takeSamples * sizeof (float) / 1.0e6;

    for (auto _ : state)
        processor.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());

    // Removed only after the timed loop, since every restore reads these files.
    folder.deleteRecursively();
}
}

BENCHMARK (BM_CreateMemoryBlockForUpload)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_BareOneShotResampler)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_UploadChorusAlone)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_SetStateInformationWithTwoTakes)->Unit (benchmark::kMillisecond)->MinTime (2.0);
