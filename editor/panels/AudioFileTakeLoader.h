#pragma once

#include <juce_core/juce_core.h>

class AudioPluginAudioProcessor;

/** Standalone: an audio file opened with the record button becomes the take.

    The file is checked before anything is allocated for it, mixed to one channel (the average of
    its first two when it has more), converted to the session's sample rate with the project's
    resampler (a take at another rate would upload slow or fast) and put in place of the captured
    take with that rate (AudioPluginAudioProcessor::replaceCapture), so the audio thread never
    sees half a take. A file that cannot be used leaves the previous take as it was. An opened file
    is not saved as a take file, so a restart does not bring it back.
*/
struct AudioFileTakeLoader
{
    /** Highest sample rate a file may declare; anything above is not a real recording. */
    static constexpr double maxFileSampleRate = 384000.0;

    static constexpr const char* couldNotReadText = "Could not read the selected audio file.";
    static constexpr const char* tooLongText = "File is too long. Please select a file under 90 seconds.";

    /** Loads the file as the processor's take (message thread). Returns "" when it became the
        take, else the text for the status line.
    */
    static juce::String load (AudioPluginAudioProcessor& processor, const juce::File& file);

    AudioFileTakeLoader() = delete;
};
