#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/widgets/ModernButtonAnimated.h"

class AudioPluginAudioProcessorEditor;

/** The middle column of the bottom panel: the chosen voice, the voice library button and the
    Process button, which start the plug-in's main work.

    Process checks the connection, renders the take and hands it to an UploadThread, which ends the
    flow; the library button shows or hides the voice library, checking the connection the first
    time. Message thread only. The connectivity check answers later: its callbacks hold a
    SafePointer to this group and do nothing once the window has closed (the window's destructor
    then ends the processing state the click began).
*/
class MiddleGroup : public juce::Component
{
public:
    explicit MiddleGroup (AudioPluginAudioProcessorEditor& editor);
    ~MiddleGroup() override;

    void resized() override;

    //==============================================================================
    /** The Process button's click: hides the library, locks Process and record, marks the
        processor as processing and checks the connection (startUpload or uploadConnectionFailed).
    */
    void processClicked();

    /** The connection is there: sends the take's settings and its 44100 Hz WAV image to the
        service for the account of `session`, the session that clicked; with nothing rendered, or
        once that session is over (Log Out during the check), sends nothing and gives the controls
        back.
    */
    void startUpload (juce::uint64 session);

    /** The check found no service: says so, ends the processing state and gives the controls back. */
    void uploadConnectionFailed (const juce::String& message);

    /** The library button's click: hides a shown library, otherwise opens it (after one
        successful connectivity check in the window's life).
    */
    void libraryClicked();

    //==============================================================================
    std::unique_ptr<ModernButtonAnimated> processButton;
    std::unique_ptr<ModernButtonAnimated> libraryButton;
    AudioPluginAudioProcessorEditor* editor;

private:
    /** Nothing was sent: the processing state ends and the controls come back; Process only as far
        as the take allows it.
    */
    void endProcessingWithoutUpload();

    /** Ends the processing state the click began and gives the controls back as an upload's end
        does (Process only as far as the take allows it, the menu and mute button as a recording
        take has them).
    */
    void endProcessing();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiddleGroup)
};
