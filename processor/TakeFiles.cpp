// Take files and the WAV rendering of a take.

#include "processor/PluginProcessor.h"

#include "common/OneShotResampler.h"
#include "common/SafeFileWriter.h"
#include "processor/Parameters.h"
#include "service/UploadReply.h"

#include <juce_dsp/juce_dsp.h>

#include <limits>
#include <optional>

namespace
{
    constexpr const char* baseFolderName = "Yelt";
    constexpr const char* takeFolderName = "User Recordings";
    constexpr const char* resultFolderName = "Processed";

    // "Yelt_" + time stamp + ".wav" take 29 bytes; with this the name stays inside the 255 bytes
    // file systems allow.
    constexpr size_t maxTagBytes = 200;

    /** The tag as a file-name fragment: no path separators, nothing Windows refuses in a name and
        no control characters. The name starts with "Yelt_", so what is left cannot climb out of the
        folder either.
    */
    juce::String makeFileNameSafe (const juce::String& tag)
    {
        juce::String safe;

        for (auto c : tag)
        {
            if (c < 0x20 || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c))
                continue;

            juce::String withChar = safe + juce::String::charToString (c);

            if (withChar.getNumBytesAsUTF8() > maxTagBytes)
                break;

            safe = std::move (withChar);
        }

        return safe;
    }

    /** The upload chorus over the whole render. The chorus keeps its state from sample to sample
        (its smoothed values advance per sample, and the dry path has no latency), so running it
        in slices gives exactly the samples of one block the size of the take, without the two
        take-sized scratch buffers such a block would need inside the chorus.
    */
    void applyUploadChorus (juce::AudioBuffer<float>& render, double sampleRate, float delayMs)
    {
        constexpr int sliceSize = 4096;

        juce::dsp::Chorus<float> chorus;
        chorus.prepare ({ sampleRate, (juce::uint32) juce::jmin (sliceSize, render.getNumSamples()), 1 });
        chorus.setRate (0.11f);
        chorus.setDepth (delayMs * 0.27f / 50.0f);
        chorus.setCentreDelay (5.0f);
        chorus.setFeedback (0.0f);
        chorus.setMix (1.0f);

        juce::dsp::AudioBlock<float> whole (render);

        for (int start = 0; start < render.getNumSamples(); start += sliceSize)
        {
            auto slice = whole.getSubBlock ((size_t) start, (size_t) juce::jmin (sliceSize, render.getNumSamples() - start));
            chorus.process (juce::dsp::ProcessContextReplacing<float> (slice));
        }
    }

    constexpr size_t wavHeaderAllowance = 1024;

    bool isWavRate (double rate) noexcept
    {
        // The header holds the rate as a whole 32-bit number.
        return std::isfinite (rate) && rate >= 1.0 && rate <= (double) std::numeric_limits<juce::uint32>::max();
    }

    /** Mono 16-bit WAV image of the samples, in place of out's contents. False, with out empty,
        when no writer could be made or the write failed.
    */
    bool writeMonoWav (juce::MemoryBlock& out, const float* samples, int numSamples, double sampleRate)
    {
        out.reset();

        if (! isWavRate (sampleRate))
            return false;

        // Room for the whole image up front: growing it in steps would copy it again and again.
        // The stream trims the block to the bytes written when it closes.
        out.setSize (wavHeaderAllowance + (size_t) juce::jmax (0, numSamples) * sizeof (juce::int16), false);
        auto stream = std::make_unique<juce::MemoryOutputStream> (out, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              juce::AudioChannelSet::mono(),
                                                                              16, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            out.reset();
            return false;
        }

        stream.release(); // the writer owns it now

        const bool written = numSamples <= 0 || writer->writeFromFloatArrays (&samples, 1, numSamples);
        writer->flush();
        writer.reset(); // rewrites the header with the final sizes and trims the block

        if (! written)
            out.reset();

        return written;
    }
}

juce::File AudioPluginAudioProcessor::getBaseFolder() const
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (baseFolderName);

    if (folder.isDirectory())
        return folder;

    if (folder.exists() || folder.createDirectory().failed() || ! folder.isDirectory())
        return {};

    return folder;
}

juce::String AudioPluginAudioProcessor::makeRecordingFileName (bool processed) const
{
    const auto tag = makeFileNameSafe ((processed ? getVoiceChoice().voice : juce::String ("recording")).replace (" ", "_"));
    const auto now = fileNameClock != nullptr ? fileNameClock() : juce::Time::getCurrentTime();

    return "Yelt_" + now.formatted ("%Y_%m_%d_%H_%M_%S_") + tag + ".wav";
}

juce::File AudioPluginAudioProcessor::prepareTakeFile (bool processed) const
{
    const auto base = getBaseFolder();

    if (base == juce::File())
        return {};

    const auto folder = base.getChildFile (processed ? resultFolderName : takeFolderName);

    if (! folder.isDirectory() && (folder.exists() || folder.createDirectory().failed() || ! folder.isDirectory()))
        return {};

    const auto file = folder.getChildFile (makeRecordingFileName (processed));

    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

juce::String AudioPluginAudioProcessor::saveBufferToFile (bool processed)
{
    // A state reload on the host's thread does not replace the take under the render.
    const juce::ScopedLock lock (takeStateLock);

    const auto file = prepareTakeFile (processed);

    if (file == juce::File())
        return {};

    // Each file carries the rate its samples are at.
    const auto rate = processed ? convertedTakeRate.load() : captureRate.load();
    juce::MemoryBlock block;

    if (! (processed ? createMemoryBlock (block, (float) rate, true, true) : renderCapturedTake (block)))
        return {};

    // Only a complete file is worth a path: callers store it and the editor offers it for dragging.
    if (! yelt::SafeFileWriter::replaceWithData (file, block))
        return {};

    (processed ? resultFileRate : takeFileRate) = rate;
    return file.getFullPathName();
}

bool AudioPluginAudioProcessor::renderCapturedTake (juce::MemoryBlock& out) const
{
    const juce::ScopedLock lock (takeStateLock);

    // The take as sung: channel 0 of the capture, unchanged. The upload's delay and chorus are for
    // the service only; a saved take is read back as the capture itself.
    const juce::int64 capacity = recordBuffer.getNumChannels() > 0 ? recordBuffer.getNumSamples() : 0;
    const auto numTakeSamples = (int) juce::jlimit<juce::int64> (0, capacity, recordBufferLen.load());

    if (numTakeSamples == 0)
    {
        out.reset();
        return false;
    }

    return writeMonoWav (out, recordBuffer.getReadPointer (0), numTakeSamples, captureRate);
}

bool AudioPluginAudioProcessor::createMemoryBlock (juce::MemoryBlock& out, float targetRate, bool processed, bool ignoreTiming)
{
    out.reset();

    if (processed)
    {
        // The converted take is already at its final rate and level: it is written as it is.
        const bool hasSamples = postCloudInputBuffer.getNumChannels() > 0 && postCloudInputBuffer.getNumSamples() > 0;
        return writeMonoWav (out,
                             hasSamples ? postCloudInputBuffer.getReadPointer (0) : nullptr,
                             hasSamples ? postCloudInputBuffer.getNumSamples() : 0,
                             targetRate);
    }

    return renderCapture (out, targetRate, ignoreTiming, nullptr);
}

bool AudioPluginAudioProcessor::renderUploadTake (juce::MemoryBlock& out, UploadSource& source)
{
    JUCE_ASSERT_MESSAGE_THREAD

    out.reset();
    source = {};

    const auto capture = captureGeneration.load();

    if (recordData || ! renderCapture (out, 44100.0f, false, &source.inputRms))
        return false;

    // The copy itself is safe (see renderCapture), but a take may have begun since: its generation
    // would not be the one rendered.
    if (recordData || capture != captureGeneration.load() || out.isEmpty())
    {
        out.reset();
        return false;
    }

    source.capture = capture;
    return true;
}

bool AudioPluginAudioProcessor::renderCapture (juce::MemoryBlock& out, float targetRate, bool ignoreTiming, double* takeRms)
{
    if (! isWavRate (targetRate))
        return false;

    // An armed take beginning during the copy would rewrite the buffer from its start under it;
    // the audio thread holds such a take back while the flag is up. Raised under the callback lock,
    // so no block that began a take is still running, and the length and rate read here are the
    // ones of the samples copied.
    // A state reload on the host's thread does not rewrite it under the copy either.
    int numTakeSamples = 0;
    double sourceRate = 0.0;
    std::optional<juce::ScopedLock> stateLock (std::in_place, takeStateLock);

    {
        const juce::ScopedLock lock (getCallbackLock());
        captureBeingRead = true;

        const juce::int64 capacity = recordBuffer.getNumChannels() > 0 ? recordBuffer.getNumSamples() : 0;
        numTakeSamples = (int) juce::jlimit<juce::int64> (0, capacity, recordBufferLen.load());

        // The session's rate, unless an upload kept the capture at the rate it was made at.
        sourceRate = captureRate;
    }

    const juce::ScopeGuard lowered { [this] { captureBeingRead = false; } };

    if (numTakeSamples == 0 || ! yelt::OneShotResampler::isUsableRate (sourceRate))
        return false;

    const float delayMs = ignoreTiming ? 0.0f : parameterState.getRawParameterValue (yelt::parameters::timingId)->load();
    const double delayExact = (double) delayMs * sourceRate / 1000.0;

    if (! (delayExact >= 0.0 && delayExact + numTakeSamples <= (double) std::numeric_limits<int>::max()))
        return false;

    const auto delaySamples = (int) delayExact; // truncated toward zero
    const int numRenderSamples = delaySamples + numTakeSamples;

    // Leading silence, then channel 0 of the capture: a second capture channel is not uploaded.
    juce::AudioBuffer<float> render (1, numRenderSamples);
    render.clear (0, 0, delaySamples);
    render.copyFrom (0, delaySamples, recordBuffer, 0, 0, numTakeSamples);
    captureBeingRead = false; // the rest works on the copy
    stateLock.reset();

    if (takeRms != nullptr)
        *takeRms = yelt::upload::rootMeanSquare (render.getReadPointer (0, delaySamples), numTakeSamples);

    applyUploadChorus (render, sourceRate, delayMs);

    if (juce::exactlyEqual ((double) targetRate, sourceRate))
        return writeMonoWav (out, render.getReadPointer (0), numRenderSamples, targetRate);

    const auto numOutputSamples = yelt::OneShotResampler::getOutputLength (numRenderSamples, sourceRate, targetRate);

    if (numOutputSamples <= 0 || numOutputSamples > std::numeric_limits<int>::max())
        return false;

    juce::AudioBuffer<float> resampled (1, (int) numOutputSamples);

    if (! yelt::OneShotResampler::process (render.getReadPointer (0), (size_t) numRenderSamples, sourceRate,
                                           resampled.getWritePointer (0), (size_t) numOutputSamples, targetRate))
        return false;

    render.setSize (0, 0); // the input copy is not needed for the encoding

    return writeMonoWav (out, resampled.getReadPointer (0), (int) numOutputSamples, targetRate);
}
