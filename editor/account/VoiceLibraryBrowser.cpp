#include "editor/account/VoiceLibraryBrowser.h"

#include "editor/PluginEditor.h"
#include "service/AccountRequests.h"

VoiceLibraryBrowser::VoiceLibraryBrowser (AudioPluginAudioProcessorEditor& e)
    : editor (e)
{
}

void VoiceLibraryBrowser::openWebVoiceBrowser()
{
    auto& processor = editor.processorRef;
    auto& libraryButton = editor.libraryButton();

    if (libraryButton.getText() == "Retry Connection" && ! processor.internetConnected)
    {
        // The browser would show no page: the click checks again, and a later one opens it.
        const juce::Component::SafePointer<AudioPluginAudioProcessorEditor> safeEditor (&editor);

        processor.checkInternetConnectionAndSetupBrowser ([safeEditor]
                                                          {
                                                              if (auto* e = safeEditor.getComponent())
                                                              {
                                                                  e->libraryButton().setButtonEnabled (true);
                                                                  e->libraryButton().setText ("Show Voice Library");
                                                                  e->processButton().setButtonEnabled (e->processorRef.canStartProcessing());
                                                              }
                                                          },
                                                          {},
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
    if (! editor.voiceLibraryLoaded)
    {
        // A payment page is the current one; the library is the page before it.
        editor.webVoiceBrowser.goBack();
        editor.voiceLibraryLoaded = true;
    }

    editor.libraryButton().setText ("Show Voice Library");
    editor.webVoiceBrowser.setVisible (false);
    editor.showVisualizer();
    editor.visualizer.repaint();
}

void VoiceLibraryBrowser::onVoiceSelected (const juce::String& encodedVoice, int cps)
{
    const auto voice = urlDecode (encodedVoice);
    auto& processor = editor.processorRef;

    editor.voiceLabel.setText ("Voice: " + voice, juce::dontSendNotification);
    processor.voice = voice;
    processor.cps = cps;

    // An empty name takes the choice back, and with it Process.
    editor.processButton().setButtonEnabled (processor.canStartProcessing());
}

void VoiceLibraryBrowser::onVoiceChosen()
{
    if (editor.processorRef.canStartProcessing())
        editor.processButton().setButtonEnabled (true);
}
