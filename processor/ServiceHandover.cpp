// The processor's side of an upload's end: the install of the converted take it brought back and the
// result file it wrote. Both run on the message thread.

#include "processor/PluginProcessor.h"

AudioPluginAudioProcessor::ResultFileJob AudioPluginAudioProcessor::installUploadResult (juce::AudioBuffer<float> converted, double rate,
                                                                                       juce::uint64 uploadedCapture)
{
    ResultFileJob job;

    // The check, the install and the flags are one step against a state reload on the host's thread.
    const juce::ScopedLock lock (takeStateLock);

    if (uploadedCapture != captureGeneration.load())
    {
        // Installed, it would play the old take's conversion against the new take; the user paid
        // for it, so it is kept as a file.
        isProcessing = false;
        job.file = prepareTakeFile (true);
        return job;
    }

    installConvertedTake (std::move (converted), rate);

    job.installed = true;
    job.take = ++convertedTakeGeneration;

    prevProc = true;
    muteProcessed = true;
    isProcessing = false;

    // Until this take's own file is written, no file is offered as its result.
    processedRecordingFilePath = {};
    job.file = prepareTakeFile (true);
    return job;
}

void AudioPluginAudioProcessor::newerTakeResultSaved (const juce::String& path)
{
    statusMessage = path.isNotEmpty() ? newerTakeResultSavedText + juce::File (path).getFileName()
                                      : juce::String (resultNotSavedText);

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}

void AudioPluginAudioProcessor::resultFileSaved (juce::uint64 take, const juce::String& path, double rate)
{
    {
        const juce::ScopedLock lock (takeStateLock);

        if (take != convertedTakeGeneration.load())
            return;

        processedRecordingFilePath = path;

        if (path.isNotEmpty())
            resultFileRate = rate;
    }

    if (path.isEmpty())
        statusMessage = resultNotSavedText;

    if (auto* editor = editorRef.load())
        editor->statusChanged();
}
