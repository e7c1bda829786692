// The audio callback: capture state machine, level feed and playback of the converted take, plus
// the messages it posts to the message thread.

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

    if (! wasPlaying && playing && editorRef.load() != nullptr)
    {
        postToMessageThread ([] (AudioPluginAudioProcessor& processor)
        {
            if (auto* editor = processor.editorRef.load())
                editor->hostPlaybackStarted();
        });
    }

    if (playing)
    {
        // Taking the request here means one trigger per capture, not one message per block.
        if (isBoundToARA() && araCaptureRequested.exchange (false))
            postToMessageThread ([] (AudioPluginAudioProcessor& processor) { processor.doExperimentalAraShit(); });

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
            postTakeStop (ProcessorEditorHooks::TakeEnd::takeLimitReached);
            return;
        }
    }

    // A full buffer ends the take the way the time limit does (it fills before 90 s above 55.5 kHz).
    if (recordBufferLen.load() + buffer.getNumSamples() > recordBuffer.getNumSamples())
    {
        postTakeStop (ProcessorEditorHooks::TakeEnd::takeLimitReached);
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

    if (recordArmed)
    {
        postRecordingStart();
        enableRecording (true);
        recordArmed = false;
    }

    if (isBoundToARA())
        return;

    if (postCloudInputBuffer.getNumChannels() == 0 || postCloudInputBuffer.getNumSamples() == 0)
        return;

    if (processedPlaybackMuted)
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
    endRecordingAsHostStop();
}

//==============================================================================
void AudioPluginAudioProcessor::postRecordingStart()
{
    postToMessageThread ([] (AudioPluginAudioProcessor& processor)
    {
        // The old result must never play against the new take, window open or not.
        processor.clearProcessedBuffer();
        processor.statusMessage = {};

        if (auto* editor = processor.editorRef.load())
            editor->recordingStarted();
    });
}

void AudioPluginAudioProcessor::postTakeStop (ProcessorEditorHooks::TakeEnd how)
{
    postToMessageThread ([how] (AudioPluginAudioProcessor& processor)
    {
        if (how == ProcessorEditorHooks::TakeEnd::takeLimitReached)
        {
            processor.recordData = false;
            processor.recordArmed = false;
        }

        // A limit stop is posted by every block past the limit until it runs; only the first
        // finds a take to save.
        processor.saveFinishedTake();

        if (auto* editor = processor.editorRef.load())
            editor->takeStopped (how);
    });
}
