// The ARA selection capture: the host's timeline between two points, read straight from the host's
// audio sources into the capture buffer, in place of a recorded take. Message thread only.

#include "processor/PluginProcessor.h"

#include "processor/HostInfo.h"
#include "processor/ara/AraSampleArithmetic.h"
#include "processor/ara/compat/ARAAudioSourceReader.h"
#include "processor/ara/compat/ARADocumentController.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

using yelt::ara::ARADocument;
using yelt::ara::AudioReaderHostRef;
using yelt::ara::HostAudioAccessController;

namespace
{
    // One capture at a time in the whole process: the host may call back into any instance while
    // it reads. Only the message thread touches it, so a plain flag will do.
    bool araCaptureInProgress = false;

    struct CaptureInProgress
    {
        CaptureInProgress()  { araCaptureInProgress = true; }
        ~CaptureInProgress() { araCaptureInProgress = false; }
    };

    /** A host reader that is given back to the host on every way out. */
    struct ScopedHostReader
    {
        ScopedHostReader (HostAudioAccessController& accessToUse, AudioReaderHostRef readerToUse)
            : access (accessToUse), reader (readerToUse) {}

        ~ScopedHostReader()
        {
            if (reader != yelt::ara::noAudioReader)
                access.destroyAudioReader (reader);
        }

        HostAudioAccessController& access;
        const AudioReaderHostRef reader;
    };

    /** The status line changes whether or not an editor is still open; an open one repaints it. */
    void postStatus (AudioPluginAudioProcessor& processor, const juce::String& text)
    {
        processor.postToMessageThread ([text] (AudioPluginAudioProcessor& target)
        {
            target.statusMessage = text;

            if (auto* editor = target.editorRef.load())
                editor->statusChanged();
        });
    }

    void postStatusIfEditorOpen (AudioPluginAudioProcessor& processor, const juce::String& text)
    {
        if (processor.editorRef.load() != nullptr)
            postStatus (processor, text);
    }

    bool isFinite (double value) noexcept { return std::isfinite (value); }

    struct Range
    {
        double start = 0.0, end = 0.0;
    };

    /** Every region sequence's span, joined; nothing when no sequence has a non-empty span. */
    std::optional<Range> unionOfRegions (const ARADocument& document)
    {
        std::optional<Range> range;

        for (const auto* sequence : document.getRegionSequences())
        {
            std::optional<Range> span;

            for (const auto* region : sequence->getPlaybackRegions())
            {
                const auto start = region->getStartInPlaybackTime();
                const auto duration = region->getDurationInPlaybackTime();

                // A region the host placed at no real time is no part of the timeline.
                if (! isFinite (start) || ! isFinite (duration) || ! isFinite (start + duration))
                    continue;

                const auto end = juce::jmax (start + duration, start);

                if (! span)
                    span = Range { start, end };
                else
                    span = Range { juce::jmin (span->start, start), juce::jmax (span->end, end) };
            }

            if (! span)
                continue;

            span->end = juce::jmax (span->end, span->start);

            if (juce::exactlyEqual (span->end, span->start))
                continue;

            if (! range)
                range = span;
            else
                range = Range { juce::jmin (range->start, span->start), juce::jmax (range->end, span->end) };
        }

        return range;
    }
}

void AudioPluginAudioProcessor::doExperimentalAraShit()
{
    // While an upload runs it reads this take for its level match, and Process stays locked.
    if (isProcessing.load())
        return;

    araLenSecs = 0.0;
    postStatusIfEditorOpen (*this, {});

    if (araCaptureInProgress)
        return;

    const CaptureInProgress captureInProgress;

    auto* controller = getDocumentController();
    auto* document = controller != nullptr ? controller->getDocument<ARADocument>() : nullptr;
    auto* hostAccess = controller != nullptr ? controller->getHostAudioAccessController() : nullptr;

    if (document == nullptr || hostAccess == nullptr)
        return;

    const auto hostType = yelt::HostInfo::getHostType();

    // The play head's view. A tempo or loop point that is not a number counts as absent.
    double tempo = 120.0;
    bool loopActive = false;
    double loopStart = 0.0, loopEnd = 0.0;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto bpm = position->getBpm(); bpm.hasValue() && isFinite (*bpm))
                tempo = *bpm;

            if (const auto loop = position->getLoopPoints(); loop.hasValue() && isFinite (loop->ppqStart) && isFinite (loop->ppqEnd))
            {
                loopStart = loop->ppqStart;
                loopEnd = loop->ppqEnd;
                loopActive = position->getIsLooping() && loopEnd > loopStart;
            }
        }
    }

    // The range: the first rule that applies.
    std::optional<Range> selection;
    double selectionStartPpq = 0.0, selectionEndPpq = 0.0, selectionTempo = tempo;

    if (loopActive)
    {
        selection = Range {};
        selectionStartPpq = loopStart;
        selectionEndPpq = loopEnd;
    }
    else if (hostType == juce::PluginHostType::AvidProTools)
    {
        // Pro Tools' timeline selection arrives as loop points with looping off.
        if (loopEnd > loopStart)
        {
            selection = Range {};
            selectionStartPpq = loopStart;
            selectionEndPpq = loopEnd;
        }
    }
    else if (const auto storedStart = loopStartPpq.load(), storedEnd = loopEndPpq.load();
             hostType == juce::PluginHostType::AppleLogic && isFinite (storedStart) && isFinite (storedEnd) && storedEnd > storedStart)
    {
        // Logic gives no loop outside the audio callback: use the one the callback last saw.
        selection = Range {};
        selectionStartPpq = storedStart;
        selectionEndPpq = storedEnd;
        selectionTempo = hostBpm.load();
    }

    if (selection)
    {
        if (! isFinite (selectionTempo) || selectionTempo <= 0.0)
            selectionTempo = 120.0;

        selection->start = selectionStartPpq / selectionTempo * 60.0;
        selection->end = juce::jmax (selectionEndPpq / selectionTempo * 60.0, selection->start);

        if (juce::exactlyEqual (selection->start, selection->end))
            selection.reset();
    }

    const bool hostSelection = selection.has_value();
    Range range;

    if (hostSelection)
    {
        range = *selection;
    }
    else if (hostType == juce::PluginHostType::AvidProTools)
    {
        postStatusIfEditorOpen (*this, "Please make a timeline selection in Pro Tools");
        return;
    }
    else if (const auto regions = unionOfRegions (*document))
    {
        range = *regions;
    }
    else
    {
        return;
    }

    const auto length = range.end - range.start;

    if (length > maxTakeSeconds)
    {
        postStatusIfEditorOpen (*this, "Selection can't exceed 90 seconds");
        return;
    }

    araLenSecs = length;

    const auto hostRate = getSampleRate();
    const auto takeSamples = yelt::ara::truncToSamples (length * hostRate);

    // Shorter than a sample (a host that has not set its rate yet), or longer than a buffer can be.
    if (! takeSamples || *takeSamples < 1 || *takeSamples > std::numeric_limits<int>::max())
        return;

    const auto numTakeSamples = (int) *takeSamples;
    juce::AudioBuffer<float> capture (1, numTakeSamples);
    capture.clear();

    juce::int64 furthestWritten = 0;
    int regionsRead = 0;

    for (auto* sequence : document->getRegionSequences())
    {
        for (auto* region : sequence->getPlaybackRegions())
        {
            auto* modification = region->getAudioModification();
            auto* source = modification != nullptr ? modification->getAudioSource() : nullptr;

            // With sample access off the host must not be asked for a reader at all.
            if (source == nullptr || ! source->isSampleAccessEnabled())
                continue;

            const auto sourceRate = source->getSampleRate();
            const auto sourceChannels = source->getChannelCount();
            const auto sourceLength = source->getSampleCount();

            if (! yelt::ara::isUsableSampleRate (sourceRate)
                || sourceChannels < 1 || sourceChannels > yelt::ara::ARAAudioSourceReader::maxChannels)
                continue;

            const auto regionStart = region->getStartInPlaybackTime();
            const auto regionDuration = region->getDurationInPlaybackTime();
            const auto modificationStart = region->getStartInAudioModificationTime();

            if (! isFinite (regionStart) || ! isFinite (regionDuration) || ! isFinite (modificationStart))
                continue;

            const auto regionEnd = juce::jmax (regionStart + regionDuration, regionStart);
            const auto copyStart = juce::jmax (range.start, regionStart);
            const auto copyEnd = juce::jmax (juce::jmin (range.end, regionEnd), copyStart);

            if (juce::exactlyEqual (copyEnd, copyStart))
                continue;

            // Source samples counted at the source's rate, the offset into the region at the
            // host's: no rate conversion anywhere in the capture.
            const auto regionStartInSource = yelt::ara::floorToSamples (sourceRate * modificationStart + 0.5);
            const auto offsetIntoRegion = yelt::ara::truncToSamples ((copyStart - regionStart) * hostRate);

            if (! regionStartInSource || ! offsetIntoRegion)
                continue;

            auto readPosition = *regionStartInSource + *offsetIntoRegion;
            auto destination = (juce::int64) ((copyStart - range.start) * hostRate);
            auto count = (juce::int64) ((copyEnd - copyStart) * hostRate);

            // Only samples inside the source are asked for: what lies before its start is silence
            // (the destination moves on with it), what lies past its end is not there to read.
            if (readPosition < 0)
            {
                const auto silence = juce::jmin (-readPosition, count);
                readPosition += silence;
                destination += silence;
                count -= silence;
            }

            count = juce::jmin (count, sourceLength - readPosition, (juce::int64) numTakeSamples - destination);

            if (count <= 0)
                continue;

            const ScopedHostReader hostReader (*hostAccess, hostAccess->createAudioReaderForSource (source->getHostRef(), false));

            if (hostReader.reader == yelt::ara::noAudioReader)
                continue;

            juce::AudioBuffer<float> regionSamples (sourceChannels, (int) count);
            std::vector<void*> channels ((size_t) sourceChannels);

            for (int channel = 0; channel < sourceChannels; ++channel)
                channels[(size_t) channel] = regionSamples.getWritePointer (channel);

            if (! hostAccess->readAudioSamples (hostReader.reader, readPosition, count, channels.data()))
                continue;

            capture.addFrom (0, (int) destination, regionSamples, 0, 0, (int) count);
            furthestWritten = juce::jmax (furthestWritten, destination + count);
            ++regionsRead;
        }
    }

    if (regionsRead == 0)
    {
        if (hostSelection)
            postStatusIfEditorOpen (*this, "Selection does not overlap with the clip.");

        return;
    }

    // The take ends at the last sample written.
    const auto count = (int) juce::jmin ((juce::int64) numTakeSamples, furthestWritten);

    if (count < numTakeSamples)
        capture.setSize (1, count, true);

    // The take's samples are counted at the host's rate. Its length goes with it: a capture request
    // that came in while the host was being read zeroed it.
    replaceCapture (capture, count, hostRate, length);
    // `capture` now holds the previous capture buffer, freed with it.

    doDrawPreProcessVisualizer();

    postToMessageThread ([] (AudioPluginAudioProcessor& target)
    {
        if (auto* editor = target.editorRef.load())
            editor->processAvailabilityChanged();
    });

    postStatusIfEditorOpen (*this, {});

    // The replacement has forgotten the previous take's path: a failed save leaves none.
    postToMessageThread ([] (AudioPluginAudioProcessor& target)
    {
        target.saveCapturedTake();
    });
}
