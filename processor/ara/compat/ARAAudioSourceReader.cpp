/*
 * Reads an ARA audio source's samples from the host as a juce AudioFormatReader of 32-bit float
 * data. The constructor records the source's rate, channel count and length, listens to the source
 * and, if sample access is on, opens a host reader, all under a shared mutex. readSamples takes
 * the shared lock only if it is free, so it never blocks, and returns silence when it cannot read.
 * The listener callbacks take the exclusive lock to drop or recreate the host reader, or to
 * invalidate the reader for good. readFromHost asks the host only for samples inside the source.
 */
#include "processor/ara/compat/ARAAudioSourceReader.h"

#include "processor/ara/compat/ARADocumentController.h"

#include <array>
#include <cmath>
#include <mutex>

namespace yelt::ara
{
namespace
{
    // A source counts as readable only with a finite positive rate, 1 to maxChannels channels and
    // a non-negative length.
    bool isReadable (double sampleRate, int channelCount, juce::int64 sampleCount) noexcept
    {
        return std::isfinite (sampleRate) && sampleRate > 0.0
               && channelCount >= 1 && channelCount <= ARAAudioSourceReader::maxChannels
               && sampleCount >= 0;
    }

    // Null channel pointers are skipped, and a count of zero or less clears nothing.
    void clearChannels (int* const* destSamples, int numDestChannels, int startOffset, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        for (int channel = 0; channel < numDestChannels; ++channel)
            if (destSamples[channel] != nullptr)
                juce::zeromem (destSamples[channel] + startOffset, sizeof (float) * (size_t) numSamples);
    }
}

ARAAudioSourceReader::ARAAudioSourceReader (ARAAudioSource* audioSource)
    : AudioFormatReader (nullptr, "ARAAudioSourceReader")
{
    bitsPerSample = 32;
    usesFloatingPointData = true;

    const auto rate = audioSource->getSampleRate();
    const auto channels = audioSource->getChannelCount();
    const auto length = audioSource->getSampleCount();

    // A reader always has a channel, so that BufferingAudioReader's blocks are well formed even for a
    // source that can never be read.
    numChannels = (unsigned int) juce::jlimit (1, maxChannels, channels);

    // An unreadable source leaves audioSourceBeingRead null and registers no listener, so isValid
    // is false from the start and every read returns silence.
    if (! isReadable (rate, channels, length))
        return;

    sampleRate = rate;
    lengthInSamples = length;

    audioSource->addListener (this);

    const std::unique_lock<std::shared_mutex> writer (lock);
    audioSourceBeingRead = audioSource;
    hostAccess = audioSource->getDocument()->getDocumentController()->getHostAudioAccessController();

    // Without sample access no host reader is opened here; didEnableAudioSourceSamplesAccess opens
    // it later.
    if (audioSource->isSampleAccessEnabled())
        createHostReader();
}

ARAAudioSourceReader::~ARAAudioSourceReader()
{
    invalidate();
}

bool ARAAudioSourceReader::isValid() const noexcept
{
    const std::shared_lock<std::shared_mutex> reader (lock);
    return audioSourceBeingRead != nullptr;
}

void ARAAudioSourceReader::invalidate()
{
    // A second call finds audioSourceBeingRead already null and skips removeListener.
    ARAAudioSource* source = nullptr;

    {
        const std::unique_lock<std::shared_mutex> writer (lock);
        destroyHostReader();
        source = std::exchange (audioSourceBeingRead, nullptr);
    }

    if (source != nullptr)
        source->removeListener (this);
}

void ARAAudioSourceReader::createHostReader()
{
    // Nothing is opened without a host access controller, after invalidation, or when a reader
    // already exists, so enabling access twice opens one host reader.
    if (hostAccess != nullptr && audioSourceBeingRead != nullptr && hostReader == noAudioReader)
        hostReader = hostAccess->createAudioReaderForSource (audioSourceBeingRead->getHostRef(), false);
}

void ARAAudioSourceReader::destroyHostReader()
{
    // The handle is reset in the same step it is handed to the host, so a second call does
    // nothing.
    if (hostReader != noAudioReader)
        hostAccess->destroyAudioReader (std::exchange (hostReader, noAudioReader));
}

//==============================================================================
bool ARAAudioSourceReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    {
        // Never waits: while the source is being changed, the read simply fails.
        const std::shared_lock<std::shared_mutex> reader (lock, std::try_to_lock);

        // A host read that fails falls through to the silence below, like a lock that was not
        // free.
        if (reader.owns_lock() && hostReader != noAudioReader
            && readFromHost (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
            return true;
    }

    // The whole range is silenced, including any chunks readFromHost had already written before
    // failing.
    clearChannels (destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
    return false;
}

bool ARAAudioSourceReader::readFromHost (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                         juce::int64 startSample, int numSamples)
{
    if (numSamples <= 0)
        return true;

    if (startSample < 0)
        return false; // AudioFormatReader never asks for this; nothing before the source exists

    // Example: lengthInSamples 1000, startSample 900, numSamples 256 gives inside 100, and samples
    // 100 to 255 of the range are cleared; a start at or past the end gives 0 and the host is not
    // asked at all.
    const auto inside = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, lengthInSamples - startSample);
    clearChannels (destSamples, numDestChannels, startOffsetInDestBuffer + inside, numSamples - inside);

    if (inside == 0)
        return true;

    // The host writes every channel of its source. Channels the caller does not want go to a
    // scratch block on the stack, in chunks of its size, so that reading never allocates.
    constexpr int scratchSize = 1024;
    std::array<float, scratchSize> scratch;
    std::array<void*, maxChannels> channels {};

    bool needsScratch = numDestChannels < (int) numChannels;

    for (int channel = 0; channel < numDestChannels && ! needsScratch; ++channel)
        needsScratch = destSamples[channel] == nullptr;

    // With every channel wanted and non-null, the whole range goes to the host in one call;
    // otherwise chunks fit the scratch block, e.g. 3000 samples as 1024, 1024 and 952.
    const int chunk = needsScratch ? scratchSize : inside;

    for (int done = 0; done < inside;)
    {
        const int todo = juce::jmin (chunk, inside - done);

        for (int channel = 0; channel < (int) numChannels; ++channel)
        {
            auto* dest = channel < numDestChannels ? reinterpret_cast<float*> (destSamples[channel]) : nullptr;
            // Unwanted channels all share the one scratch block; their samples overwrite each
            // other and are discarded.
            channels[(size_t) channel] = dest != nullptr ? dest + startOffsetInDestBuffer + done : scratch.data();
        }

        if (! hostAccess->readAudioSamples (hostReader, startSample + done, todo, channels.data()))
            return false;

        done += todo;
    }

    return true;
}

//==============================================================================
void ARAAudioSourceReader::willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties&)
{
    // A change of properties invalidates for good; a new reader is needed for the new state.
    invalidate();
}

void ARAAudioSourceReader::doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes scopes)
{
    // Content changes that leave the samples alone keep the reader valid.
    if (scopes.affectSamples())
        invalidate();
}

void ARAAudioSourceReader::willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable)
{
    // The host's readers must be gone before it switches access off.
    if (! enable)
    {
        const std::unique_lock<std::shared_mutex> writer (lock);
        destroyHostReader();
    }
}

void ARAAudioSourceReader::didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable)
{
    if (enable)
    {
        const std::unique_lock<std::shared_mutex> writer (lock);
        createHostReader();
    }
}

void ARAAudioSourceReader::willDestroyAudioSource (ARAAudioSource*)
{
    invalidate();
}

} // namespace yelt::ara
