// The audio callback: capture state machine, level feed and playback of the converted take, plus
// the events it records for the message thread.

#include "processor/PluginProcessor.h"

#include "processor/AudioMath.h"

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    auto* hostPlayHead = getPlayHead();
    const auto pos = hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<PositionInfo>();
    const bool playing = pos.hasValue() && pos->getIsPlaying();

    // Plain values for the message thread to read later: relaxed stores, no fence per block.
    if (pos.hasValue())
    {
        if (const auto loop = pos->getLoopPoints())
        {
            loopStartPpq.store (loop->ppqStart, std::memory_order_relaxed);
            loopEndPpq.store (loop->ppqEnd, std::memory_order_relaxed);
        }
    }

    hostBpm.store (pos.hasValue() ? pos->getBpm().orFallback (0.0) : 0.0, std::memory_order_relaxed);

    if (! wasPlaying && playing && editorRef.load() != nullptr && ! playbackStartQueued.exchange (true))
        recordEvent ({ AudioThreadEvent::Kind::hostPlaybackStarted, {} });

    if (playing)
    {
        // Taking the request here means one trigger per capture, not one per block.
        if (isBoundToARA() && araCaptureRequested.exchange (false))
            recordEvent ({ AudioThreadEvent::Kind::araCaptureTriggered, {} });

        if (recordData)
            processBlockPlayingAndRecording (buffer, *pos);
        else
            processBlockPlayingButNotRecording (buffer, *pos);
    }
    else if (! isBoundToARA())
    {
        processBlockNotPlaying();
    }

    // In Pro Tools the host's own audio passes through; elsewhere the bound renderer writes the
    // host's region audio.
    if (! hostIsProTools && isBoundToARA())
    {
        if (auto* renderer = getPlaybackRenderer())
        {
            if (hostPlayHead != nullptr)
            {
                if (const auto rendererPos = hostPlayHead->getPosition())
                    renderer->processBlock (buffer,
                                            isNonRealtime() ? Realtime::no : Realtime::yes,
                                            *rendererPos);
            }
        }
    }
}

void AudioPluginAudioProcessor::processBlockPlayingAndRecording (juce::AudioBuffer<float>& buffer, const PositionInfo& pos)
{
    if (! startPos.hasValue())
        startPos = pos;

    if (! recordData)
        return;

    // Some hosts deliver the same position twice; record it once. Successive blocks differ in
    // their sample time, which settles almost every comparison before the full field-by-field one.
    if (endPos.hasValue() && endPos->getTimeInSamples() == pos.getTimeInSamples() && *endPos == pos)
        return;

    const auto startSeconds = startPos->getTimeInSeconds();
    const auto seconds = pos.getTimeInSeconds();

    if (startSeconds.hasValue() && seconds.hasValue())
    {
        const auto takeSeconds = *seconds - *startSeconds;
        lenSecs.store (takeSeconds, std::memory_order_relaxed);

        if (takeSeconds > maxTakeSeconds)
        {
            endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd::takeLimitReached);
            return;
        }
    }

    // A full buffer ends the take the way the time limit does (it fills before 90 s above 55.5 kHz).
    if (recordBufferLen.load() + buffer.getNumSamples() > recordBuffer.getNumSamples())
    {
        endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd::takeLimitReached);
        return;
    }

    endPos = pos;
    recordBlock (buffer);
}

void AudioPluginAudioProcessor::recordBlock (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const auto writePosition = (int) recordBufferLen.load();

    if (numSamples > 0)
    {
        const int channels = juce::jmin (buffer.getNumChannels(), recordBuffer.getNumChannels());

        for (int channel = 0; channel < channels; ++channel)
            recordBuffer.copyFrom (channel, writePosition, buffer, channel, 0, numSamples);
    }

    // Counted only once the samples are in place (release), so readers never count unwritten
    // samples. While recording the audio thread is the only writer, so no read-modify-write is needed.
    recordBufferLen.store (writePosition + numSamples, std::memory_order_release);

    const float* channelZero = buffer.getNumChannels() > 0 ? buffer.getReadPointer (0) : nullptr;
    pushLevel (yelt::blockLevel (channelZero, channelZero != nullptr ? numSamples : 0));
}

void AudioPluginAudioProcessor::pushLevel (float level) noexcept
{
    if (levelFifo.getFreeSpace() < 1)
        return; // the display has not caught up; a dropped value only thins the live wave

    const auto scope = levelFifo.write (1);

    if (scope.blockSize1 > 0)
        levelFifoBuffer[(size_t) scope.startIndex1] = level;
    else if (scope.blockSize2 > 0)
        levelFifoBuffer[(size_t) scope.startIndex2] = level;
}

void AudioPluginAudioProcessor::processBlockPlayingButNotRecording (juce::AudioBuffer<float>& buffer, const PositionInfo& pos)
{
    wasPlaying = true;

    // A take that ended here is saved on the message thread; the next one waits for that save, and
    // for a render's copy of the capture.
    if (recordArmed && ! takeStopQueued && ! captureBeingRead)
    {
        setRecordingHoldingCallbackLock (true);
        recordArmed = false;
        recordEvent ({ AudioThreadEvent::Kind::recordingStarted, {} });

        // The take starts at its first recorded block, the next one. This block keeps its input:
        // playing the old result here would also make this block the new take's start.
        return;
    }

    if (isBoundToARA())
        return;

    if (postCloudInputBuffer.getNumChannels() == 0 || postCloudInputBuffer.getNumSamples() == 0)
        return;

    if (processedPlaybackMuted.load())
        return;

    if (! startPos.hasValue())
        startPos = pos;

    playConvertedTake (buffer, pos);
}

void AudioPluginAudioProcessor::playConvertedTake (juce::AudioBuffer<float>& buffer, const PositionInfo& pos)
{
    const auto blockStart = pos.getTimeInSamples();
    const auto takeStart = startPos->getTimeInSamples();

    // Without sample positions the take cannot be aligned, so the input passes through.
    if (! blockStart.hasValue() || ! takeStart.hasValue())
        return;

    const auto span = yelt::alignConvertedTake (*blockStart, buffer.getNumSamples(),
                                                *takeStart, postCloudInputBuffer.getNumSamples());
    if (! span.has_value())
        return;

    const float* converted = postCloudInputBuffer.getReadPointer (0, (int) span->src);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, span->dest, converted, span->count);
}

void AudioPluginAudioProcessor::processBlockNotPlaying()
{
    wasPlaying = false;
    endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd::hostStopped);
}
