#pragma once

#include <juce_core/juce_core.h>

class AudioPluginAudioProcessorEditor;

namespace yelt
{

/** The web voice browser over the waveform area: the library page's address, showing and hiding
    the browser with the library button's captions, and what the page's links hand over (a chosen
    voice, a payment address, a close request, a page that finished loading).

    The window's members of the same names forward here. Message thread only.
*/
class VoiceLibraryBrowser
{
public:
    explicit VoiceLibraryBrowser (AudioPluginAudioProcessorEditor& window) : editor (window) {}

    /** The library's address: with a token, the token, the host description and the chosen voice
        in its query ("q", "c", "v"); without one, the bare page.
    */
    juce::String buildVoiceLibraryUrl (const juce::String& token, const juce::String& hostDescription) const;

    void openWebVoiceBrowser();
    void hideWebBrowser();
    void onVoiceSelected (const juce::String& encodedVoice, int cps);
    void onVoiceChosen();
    void onPageFinished();

private:
    AudioPluginAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE (VoiceLibraryBrowser)
};

} // namespace yelt
