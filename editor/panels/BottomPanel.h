#pragma once

#include "editor/panels/ButtonGroup.h"
#include "editor/panels/MiddleGroup.h"
#include "editor/panels/SliderGroup.h"

/** The editor's bottom panel: record button, voice and Process buttons, sliders, side by side. */
class BottomPanel : public juce::Component
{
public:
    explicit BottomPanel (AudioPluginAudioProcessorEditor& editor);
    ~BottomPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    SliderGroup sliderGroup;
    MiddleGroup middleGroup;
    ButtonGroup buttonGroup;
    AudioPluginAudioProcessorEditor* editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BottomPanel)
};
