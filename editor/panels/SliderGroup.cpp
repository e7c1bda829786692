/*
 * Shows the editor's transpose and timing sliders with their captions and the Tight and Loose ends
 * of the timing slider, laid out in a four-row grid with the end markers placed at fixed pixels.
 * The constructor lends the sliders this group's look only when they do not already have it,
 * styles them and adds every child. The destructor takes that look back only if the sliders still
 * hold it, because the sliders belong to the editor and outlive this group.
 */
#include "editor/panels/SliderGroup.h"

#include "editor/PluginEditor.h"

#include <YeltBinaryData.h>

namespace
{
    // Gives a slider the shared style: horizontal, with a text box on the left, 80 px wide and
    // kept at its current height.
    void styleSlider (juce::Slider& slider)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        // The true makes the text box read-only, so values change only by dragging.
        slider.setTextBoxStyle (juce::Slider::TextBoxLeft, true, 80, slider.getTextBoxHeight());

        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff1c1d1d));
        slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff27272a));
        slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xfff3f1f6));
        slider.setColour (juce::Slider::trackColourId, juce::Colour (0xff414144));
        slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffa5a5ad));
        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff414141));
    }

    // Takes margins as left, right, top, bottom and reorders them into Margin's top, right,
    // bottom, left; a negative margin pulls an item past its cell toward its neighbour.
    juce::GridItem item (juce::Component& component, float left, float right, float top, float bottom)
    {
        return juce::GridItem (component).withMargin (juce::GridItem::Margin (top, right, bottom, left));
    }
}

SliderGroup::SliderGroup (AudioPluginAudioProcessorEditor& e)
    : editor (&e),
      singleImage (juce::ImageFileFormat::loadFrom (YeltBinaryData::single_person_png, YeltBinaryData::single_person_pngSize)),
      doubleImage (juce::ImageFileFormat::loadFrom (YeltBinaryData::double_person_png, YeltBinaryData::double_person_pngSize))
{
    auto& transposeSlider = editor->transposeSlider;
    auto& timingSlider = editor->timingSlider;

    // Set only when the slider does not already have this group's look.
    for (auto* slider : { &transposeSlider, &timingSlider })
        if (&slider->getLookAndFeel() != &sliderLookAndFeel)
            slider->setLookAndFeel (&sliderLookAndFeel);

    for (auto* child : std::initializer_list<juce::Component*> { &transposeSlider, &timingSlider, &transposeLabel, &timingLabel,
                                                                 &tightnessSingleIcon, &tightnessDoubleIcon, &tightLabel, &looseLabel })
        addAndMakeVisible (child);

    tightnessSingleIcon.setImage (singleImage, juce::RectanglePlacement::centred);
    tightnessDoubleIcon.setImage (doubleImage, juce::RectanglePlacement::centred);

    transposeSlider.setTextValueSuffix ("st");
    styleSlider (transposeSlider);
    styleSlider (timingSlider);

    for (auto* child : std::initializer_list<juce::Component*> { &tightLabel, &looseLabel, &tightnessSingleIcon, &tightnessDoubleIcon })
        child->setAlpha (0.75f);

    for (auto* label : { &looseLabel, &tightLabel })
        label->setFont (juce::Font (juce::FontOptions (11.5f, juce::Font::plain)).withExtraKerningFactor (0.05f));
}

SliderGroup::~SliderGroup()
{
    // The sliders outlive this group (they are the editor's); they must not keep a look that goes now.
    for (auto* slider : { &editor->transposeSlider, &editor->timingSlider })
        if (&slider->getLookAndFeel() == &sliderLookAndFeel)
            slider->setLookAndFeel (nullptr);
}

void SliderGroup::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;

    juce::Grid grid;
    grid.templateColumns = { Track (Fr (1)) };
    // Caption rows take 2 parts and slider rows 3 of 10: at a height of 100 px the rows are 20,
    // 30, 20 and 30 px.
    grid.templateRows = { Track (Fr (2)), Track (Fr (3)), Track (Fr (2)), Track (Fr (3)) };
    grid.items = { item (transposeLabel, -5.0f, 0.0f, 11.0f, 1.0f),
                   item (editor->transposeSlider, 0.0f, 21.0f, 0.0f, 5.0f),
                   item (timingLabel, -5.0f, 0.0f, -7.0f, 0.0f),
                   item (editor->timingSlider, 0.0f, 21.0f, -4.0f, 10.0f) };
    grid.performLayout (getLocalBounds());

    const auto w = getWidth();
    // The Tight icon and label sit at fixed offsets from the left and the Loose ones from the
    // right edge: at a width of 300 the double icon lands at x 259 and the Loose label at 219.
    tightnessSingleIcon.setBounds (119, 83, 10, 10);
    tightnessDoubleIcon.setBounds (w - 41, 82, 11, 11);
    tightLabel.setBounds (84, 81, 45, 16);
    looseLabel.setBounds (w - 81, 81, 45, 16);
}
