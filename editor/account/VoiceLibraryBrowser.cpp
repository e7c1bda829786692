#include "editor/account/VoiceLibraryBrowser.h"

#include "editor/PluginEditor.h"
#include "editor/account/VoiceSelection.h"
#include "service/ServiceEndpoints.h"

namespace yelt
{

namespace
{
    /** Query escaping of the library address: letters, digits and "_-.~()" stay, every other byte
        of the UTF-8 text becomes "%" and two upper-case hexadecimal digits.
    */
    juce::String escapeQueryValue (const juce::String& text)
    {
        juce::String escaped;

        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            const auto byte = (unsigned char) *p;

            if ((byte < 0x80 && juce::CharacterFunctions::isLetterOrDigit ((char) byte))
                || juce::String ("_-.~()").containsChar ((juce::juce_wchar) byte))
                escaped << (char) byte;
            else
                escaped << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
        }

        return escaped;
    }

    juce::String base64OfUtf8 (const juce::String& text)
    {
        return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

juce::String VoiceLibraryBrowser::buildVoiceLibraryUrl (const juce::String& token, const juce::String& hostDescription) const
{
    auto url = websiteBaseUrl() + "/library-v2";

    if (token.isEmpty())
        return url;

    // "c" stays as Base64 gives it; "v" is escaped, so a voice's "+", "/" and "=" survive the query.
    url << "?q=" << token
        << "&c=" << base64OfUtf8 (hostDescription)
        << "&v=" << escapeQueryValue (base64OfUtf8 (editor.processorRef.getVoiceChoice().voice));
    return url;
}

void VoiceLibraryBrowser::openWebVoiceBrowser()
{
    auto& processor = editor.processorRef;
    auto& libraryButton = editor.libraryButton();

    // Offline, a click checks the connection again instead of showing a browser with no page.
    if (libraryButton.getText() == "Retry Connection" && ! processor.internetConnected)
    {
        processor.checkInternetConnectionAndSetupBrowser (
            [safeEditor = juce::Component::SafePointer<AudioPluginAudioProcessorEditor> (&editor)]
            {
                if (auto* window = safeEditor.getComponent())
                {
                    window->libraryButton().setButtonEnabled (true);
                    window->libraryButton().setText ("Show Voice Library");
                    window->processButton().setButtonEnabled (window->processorRef.canStartProcessing());
                }
            },
            [] (const juce::String&) {},
            false);
        return;
    }

    if (editor.visualizer.isVisible())
        editor.visualizer.setVisible (false);

    libraryButton.setButtonEnabled (true);
    editor.webVoiceBrowser.setVisible (true);
    editor.webVoiceBrowser.repaint();

    if (editor.voiceLibraryLoaded)
    {
        editor.processButton().setButtonEnabled (processor.canStartProcessing());
        libraryButton.setText ("Hide Voice Library");
    }
    else
    {
        libraryButton.setText ("Hide Payment Page");
    }
}

void VoiceLibraryBrowser::hideWebBrowser()
{
    // Leaving a payment page loads the library afresh rather than stepping back: after a payment
    // of several pages, a redirect or with no history, one step back is not the library.
    if (! editor.voiceLibraryLoaded)
    {
        editor.webVoiceBrowser.goToURL (buildVoiceLibraryUrl (editor.accessToken, AudioPluginAudioProcessor::getHostAndWrapperString()));
        editor.voiceLibraryLoaded = true;
    }

    editor.libraryButton().setText ("Show Voice Library");
    editor.webVoiceBrowser.setVisible (false);
    editor.showVisualizer();
}

void VoiceLibraryBrowser::onVoiceSelected (const juce::String& encodedVoice, int cps)
{
    // A name with control characters or of unbounded length changes nothing.
    const auto selection = VoiceSelection::fromLink (encodedVoice, cps);

    if (! selection.has_value())
        return;

    editor.voiceLabel.setText ("Voice: " + selection->voice, juce::dontSendNotification);
    editor.processorRef.setVoiceChoice (selection->voice, selection->cps);
    editor.processButton().setButtonEnabled (editor.processorRef.canStartProcessing());
}

void VoiceLibraryBrowser::onVoiceChosen()
{
    if (editor.processorRef.canStartProcessing())
        editor.processButton().setButtonEnabled (true);
}

void VoiceLibraryBrowser::onPageFinished()
{
    // One message later, as the view reports the page before it has settled.
    juce::MessageManager::callAsync ([safeEditor = juce::Component::SafePointer<AudioPluginAudioProcessorEditor> (&editor)]
    {
        auto* window = safeEditor.getComponent();

        if (window == nullptr || ! window->payLinkPageLoading)
            return;

        window->webVoiceBrowser.setVisible (true);
        window->topPanel.creditsLink.setEnabled (true);
        window->payLinkPageLoading = false;
    });
}

} // namespace yelt
