#pragma once

#include <juce_core/juce_core.h>

class AudioPluginAudioProcessorEditor;

/** Shows and hides the window's web voice browser and takes the voice its library page chooses.

    The library button's caption and the Process button follow what is shown: "Hide Voice
    Library" over the library, "Hide Payment Page" over a payment page, "Show Voice Library" once
    hidden. The editor's members of the same names forward here. Message thread only.
*/
class VoiceLibraryBrowser
{
public:
    explicit VoiceLibraryBrowser (AudioPluginAudioProcessorEditor& editor);

    /** Shows the browser in place of the waveform view. Offline (the library button offers a
        retry and the last check failed) it checks the connection again instead and stays hidden.
    */
    void openWebVoiceBrowser();

    /** Back to the waveform view; a payment page steps back to the library first. */
    void hideWebBrowser();

    /** The library page chose a voice (its name still percent-encoded) at cps credits per second. */
    void onVoiceSelected (const juce::String& encodedVoice, int cps);

    /** The page is done choosing: Process is offered when a take qualifies. */
    void onVoiceChosen();

private:
    AudioPluginAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE (VoiceLibraryBrowser)
};
