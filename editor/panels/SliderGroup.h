#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/widgets/CustomPluginLookAndFeel.h"

class AudioPluginAudioProcessorEditor;

/** The right column of the bottom panel: the editor's transpose and timing sliders with their
    captions, and the "Tight" and "Loose" ends of the timing slider with their pictures.

    The sliders belong to the editor (their parameter attachments come with the logged-in view);
    this group shows them and gives them its look.
*/
class SliderGroup : public juce::Component
{
public:
    explicit SliderGroup (AudioPluginAudioProcessorEditor& editor);
    ~SliderGroup() override;

    void resized() override;

    //==============================================================================
    AudioPluginAudioProcessorEditor* editor;
    CustomPluginLookAndFeel sliderLookAndFeel;
    juce::Label transposeLabel { " ", "Transpose" };
    juce::Label timingLabel { " ", "Timing" };
    juce::Label looseLabel { " ", "Loose" };
    juce::Label tightLabel { " ", "Tight" };
    juce::Image singleImage;
    juce::ImageComponent tightnessSingleIcon { "tightnessSingle" };
    juce::Image doubleImage;
    juce::ImageComponent tightnessDoubleIcon { "tightnessDouble" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderGroup)
};
