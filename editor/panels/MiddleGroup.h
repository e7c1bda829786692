#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/widgets/ModernButtonAnimated.h"

class AudioPluginAudioProcessorEditor;

/** The middle column of the bottom panel: the chosen voice, the voice library button and the
    Process button, which start the plug-in's main work.
*/
class MiddleGroup : public juce::Component
{
public:
    explicit MiddleGroup (AudioPluginAudioProcessorEditor& editor);
    ~MiddleGroup() override;

    void resized() override;

    //==============================================================================
    std::unique_ptr<ModernButtonAnimated> processButton;
    std::unique_ptr<ModernButtonAnimated> libraryButton;
    AudioPluginAudioProcessorEditor* editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiddleGroup)
};
