#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/widgets/RecordButtonAnimated.h"

class AudioPluginAudioProcessorEditor;

/** The left column of the bottom panel: the record button and what a click on it does.

    Live recording: a click arms, a second disarms; the host's transport starts the take, and a
    click while it records ends it. Bound to ARA the click captures the host's selection. In the
    Standalone configuration the button reads "Open" and loads an audio file as the take.
*/
class ButtonGroup : public juce::Component
{
public:
    explicit ButtonGroup (AudioPluginAudioProcessorEditor& editor);
    ~ButtonGroup() override;

    /** The record button's click action. */
    void recordClicked();

    /** Standalone: loads the chosen file as the take; a non-existent file (cancelled) changes nothing. */
    void fileChosen (const juce::File& chosen);

    void resized() override;

    //==============================================================================
    std::unique_ptr<RecordButtonAnimated> recordButton;
    AudioPluginAudioProcessorEditor* _guiref;

private:
    void openFile();

    bool choosingFile = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonGroup)
};
