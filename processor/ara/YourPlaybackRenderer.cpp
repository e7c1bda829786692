#include "processor/ara/YourPlaybackRenderer.h"

#include "processor/ara/AraSampleArithmetic.h"
#include "processor/ara/YourDocumentController.h"

#include <set>

using yelt::ara::ARAAudioSource;
using yelt::ara::ARADocument;
using yelt::ara::ARAPlaybackRegion;

namespace
{
    void clearRange (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
    {
        // Not AudioBuffer::clear(): the host's buffer may hold samples its cleared flag knows nothing of.
        if (numSamples > 0)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (channel, start), numSamples);
    }

    /** Whether the channel table mixes a source of this many channels into this output. */
    bool canMix (int sourceChannels, int outputChannels) noexcept
    {
        return (sourceChannels == 1 || sourceChannels == 2) && (outputChannels == 1 || outputChannels == 2);
    }

    /** Adds numSamples read samples into the output at outputOffset, by the channel table. Plain
        additions: JUCE's buffer operations multiply even by a gain of 1.
    */
    void mix (const juce::AudioBuffer<float>& source, int sourceChannels, juce::AudioBuffer<float>& output,
              int outputOffset, int numSamples) noexcept
    {
        using juce::FloatVectorOperations;
        const auto outputChannels = output.getNumChannels();

        if (sourceChannels == 2 && outputChannels == 1)
        {
            const auto gain = 1.0f / juce::MathConstants<float>::sqrt2;
            auto* out = output.getWritePointer (0, outputOffset);
            FloatVectorOperations::addWithMultiply (out, source.getReadPointer (0), gain, numSamples);
            FloatVectorOperations::addWithMultiply (out, source.getReadPointer (1), gain, numSamples);
        }
        else
        {
            for (int channel = 0; channel < outputChannels; ++channel)
                FloatVectorOperations::add (output.getWritePointer (channel, outputOffset),
                                            source.getReadPointer (sourceChannels == 1 ? 0 : channel), numSamples);
        }
    }
}

YourPlaybackRenderer::YourPlaybackRenderer (yelt::ara::DocumentController* controller)
    : ARAPlaybackRenderer (controller)
{
    auto* ours = ARADocumentControllerSpecialisation::getSpecialisedDocumentController<YourDocumentController> (controller);
    sampleReadingThread = ours != nullptr ? ours->sampleReadingThread : getSharedSampleReadingThread();
}

YourPlaybackRenderer::~YourPlaybackRenderer()
{
    // Buffering readers take themselves off the shared thread as they go, so they must go while
    // this renderer still holds the thread: its pointer may be the last one.
    audioSourceReaders.clear();
    sampleReadingThread.reset();
}

int YourPlaybackRenderer::readAheadSamples (double sampleRate, int maximumSamplesPerBlock) noexcept
{
    const juce::int64 fourBlocks = 4 * (juce::int64) juce::jmax (1, maximumSamplesPerBlock);
    const juce::int64 twoSeconds = yelt::ara::isUsableSampleRate (sampleRate) && sampleRate < (double) maxReadAhead
                                       ? juce::roundToInt (2.0 * sampleRate)
                                       : 0;

    return (int) juce::jmin ((juce::int64) maxReadAhead, juce::jmax (fourBlocks, twoSeconds));
}

void YourPlaybackRenderer::dropReadersOfRemovedSources()
{
    auto* controller = getDocumentController();
    auto* document = controller != nullptr ? controller->getDocument<ARADocument>() : nullptr;

    if (document == nullptr)
    {
        // With its controller gone (a host that destroyed it first) every source has gone too.
        if (controller == nullptr)
            audioSourceReaders.clear();

        return;
    }

    const auto& sources = document->getAudioSources();
    const std::set<ARAAudioSource*> current (sources.begin(), sources.end());

    for (auto it = audioSourceReaders.begin(); it != audioSourceReaders.end();)
        it = current.count (it->first) == 0 ? audioSourceReaders.erase (it) : std::next (it);
}

void YourPlaybackRenderer::prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int /*numChannels*/,
                                          juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime alwaysNonRealtime)
{
    dropReadersOfRemovedSources();

    renderSampleRate = sampleRate;
    maxBlockSize = maximumSamplesPerBlock;
    useReadAhead = alwaysNonRealtime == AlwaysNonRealtime::no;

    // Two channels: the channel table mixes no source with more.
    readBuffer.setSize (2, juce::jlimit (1, maxReadSlice, maximumSamplesPerBlock));

    for (auto* region : getPlaybackRegions())
    {
        auto* source = region->getAudioModification()->getAudioSource();
        const auto existing = audioSourceReaders.find (source);

        // A reader whose source changed can never read again; keeping it would leave the region
        // silent for good.
        if (existing != audioSourceReaders.end() && existing->second.canStillRead())
            continue;

        auto sourceReader = std::make_unique<yelt::ara::ARAAudioSourceReader> (source);
        const auto* araReader = sourceReader.get();

        PossiblyBufferedReader reader;

        if (useReadAhead && sampleReadingThread != nullptr)
        {
            reader = PossiblyBufferedReader (std::make_unique<juce::BufferingAudioReader> (sourceReader.release(),
                                                                                            *sampleReadingThread,
                                                                                            readAheadSamples (sampleRate, maximumSamplesPerBlock)),
                                             araReader);
        }
        else
        {
            reader = PossiblyBufferedReader (std::unique_ptr<juce::AudioFormatReader> (std::move (sourceReader)), araReader);
        }

        audioSourceReaders[source] = std::move (reader);
    }
}

void YourPlaybackRenderer::releaseResources()
{
    audioSourceReaders.clear();
}

//==============================================================================
bool YourPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer,
                                         juce::AudioProcessor::Realtime realtime,
                                         const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    const auto blockStart = positionInfo.getTimeInSamples().orFallback (0);
    const auto numSamples = buffer.getNumSamples();

    // No region lies so far out (their times are checked against the same bound), so nothing is due.
    const bool reachable = std::abs ((double) blockStart) <= yelt::ara::maxSamplePosition;

    if (! positionInfo.getIsPlaying() || ! reachable)
    {
        clearRange (buffer, 0, numSamples);
        return true;
    }

    // A block longer than prepared plays as consecutive blocks of the prepared size, each read in
    // one go into the reserved buffer: a region whose read fails in one of them is missing from
    // that one alone, exactly as if the host had asked for them one by one. Unprepared, there is
    // no reader to read with, and the block plays as one.
    const auto sliceLength = readBuffer.getNumSamples() > 0 ? readBuffer.getNumSamples() : numSamples;
    bool success = true;

    for (int done = 0; done < numSamples;)
    {
        const Slice slice { done, juce::jmin (sliceLength, numSamples - done), blockStart + done };

        if (! renderSlice (buffer, slice, realtime))
            success = false;

        done += slice.length;
    }

    return success;
}

bool YourPlaybackRenderer::renderSlice (juce::AudioBuffer<float>& output, const Slice& slice,
                                        juce::AudioProcessor::Realtime realtime) noexcept
{
    // The slice is silence wherever no region plays. It is cleared as regions come (in one go, or
    // around the first region read straight into place), or at the end when none did.
    BlockResult result;

    for (auto* region : getPlaybackRegions())
        renderRegion (*region, output, slice, realtime, result);

    if (! result.rendered)
        clearRange (output, slice.offset, slice.length);

    return result.success;
}

void YourPlaybackRenderer::renderRegion (const ARAPlaybackRegion& region, juce::AudioBuffer<float>& output,
                                         const Slice& slice, juce::AudioProcessor::Realtime realtime,
                                         BlockResult& result) noexcept
{
    using yelt::ara::floorToSamples;

    // The slice plays as a block of its own.
    const auto blockStart = slice.start;
    const auto blockEnd = blockStart + slice.length;

    // Each time is read once: the host may be changing them meanwhile.
    const auto start = region.getStartInPlaybackTime();
    const auto duration = region.getDurationInPlaybackTime();
    const auto playbackStart = floorToSamples (renderSampleRate * start + 0.5);
    const auto playbackEnd = floorToSamples (juce::jmax (start + duration, start) * renderSampleRate + 0.5);

    if (! playbackStart || ! playbackEnd)
    {
        result.success = false;
        return;
    }

    const auto ps = *playbackStart;
    const auto u = juce::jmax (blockStart, ps);
    const auto v = juce::jmax (u, juce::jmin (blockEnd, juce::jmax (ps, *playbackEnd)));

    if (u == v)
        return;

    auto* source = region.getAudioModification()->getAudioSource();
    const auto sourceRate = source->getSampleRate();
    const auto modificationStart = region.getStartInAudioModificationTime();
    const auto modificationDuration = region.getDurationInAudioModificationTime();
    const auto ms = floorToSamples (sourceRate * modificationStart + 0.5);
    const auto me = floorToSamples ((modificationStart + modificationDuration) * sourceRate + 0.5);

    if (! yelt::ara::isUsableSampleRate (sourceRate) || ! ms || ! me)
    {
        result.success = false;
        return;
    }

    const auto modificationLength = juce::jmax (*ms, *me) - *ms;
    const auto d = juce::jmax (u, juce::jmin (v, juce::jmax (ps, ps + modificationLength)));

    if (u == d)
        return;

    const auto readerEntry = audioSourceReaders.find (source);

    // No reader: the region came after the last prepareToPlay. Samples switched off: the host must
    // not be asked, and whatever was read ahead before is not played either.
    if (readerEntry == audioSourceReaders.end() || ! source->isSampleAccessEnabled())
    {
        result.success = false;
        return;
    }

    auto& reader = readerEntry->second;
    const auto sourceChannels = source->getChannelCount();
    const auto numSamples = (int) (d - u);

    // Not read at all when it could not be mixed; a reader made for other properties cannot read;
    // nor when it would outgrow the reserved buffer (slices never do once there are readers).
    if (! canMix (sourceChannels, output.getNumChannels()) || (int) reader.get()->numChannels != sourceChannels
        || numSamples > readBuffer.getNumSamples())
    {
        result.success = false;
        return;
    }

    reader.setReadTimeout (realtime == juce::AudioProcessor::Realtime::no ? 100 : 0);

    const auto startInSource = *ms - ps + u;
    const auto offsetInBlock = slice.offset + (int) (u - blockStart);

    // The first region a slice plays, from a source the table copies as it is, is read straight
    // into place: the same samples as mixed into silence, without a second pass over them.
    const auto outputChannels = output.getNumChannels();

    if (! result.rendered && (sourceChannels == outputChannels || (sourceChannels == 1 && outputChannels == 2)))
    {
        auto* const* out = output.getArrayOfWritePointers();
        float* destinations[2] { out[0] + offsetInBlock, sourceChannels == 2 ? out[1] + offsetInBlock : nullptr };

        if (! reader.get()->read (destinations, sourceChannels, startInSource, numSamples))
        {
            // A read-ahead read that fails part-way leaves what arrived before the failure in
            // place. Silenced with the whole slice, it is not there for a later region to mix onto.
            clearRange (output, slice.offset, slice.length);
            result.cleared = true;
            result.success = false;
            return;
        }

        if (sourceChannels == 1 && outputChannels == 2)
            juce::FloatVectorOperations::copy (out[1] + offsetInBlock, destinations[0], numSamples);

        clearRange (output, slice.offset, offsetInBlock - slice.offset);
        clearRange (output, offsetInBlock + numSamples, slice.offset + slice.length - offsetInBlock - numSamples);
        result.rendered = result.cleared = true;
        return;
    }

    if (! result.cleared)
    {
        clearRange (output, slice.offset, slice.length);
        result.cleared = true;
    }

    // Read whole before anything is mixed: a failed read adds nothing of what arrived.
    if (! reader.get()->read (readBuffer.getArrayOfWritePointers(), sourceChannels, startInSource, numSamples))
    {
        result.success = false;
        return;
    }

    result.rendered = true;
    mix (readBuffer, sourceChannels, output, offsetInBlock, numSamples);
}
