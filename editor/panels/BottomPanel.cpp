/*
 * Lays the bottom panel's three groups side by side in a grid and paints a dark vertical gradient
 * behind them.
 */
#include "editor/panels/BottomPanel.h"

BottomPanel::BottomPanel (AudioPluginAudioProcessorEditor& e)
    : sliderGroup (e), middleGroup (e), buttonGroup (e), editor (&e)
{
    addAndMakeVisible (sliderGroup);
    addAndMakeVisible (middleGroup);
    addAndMakeVisible (buttonGroup);
    setOpaque (true);
}

BottomPanel::~BottomPanel() = default;

void BottomPanel::paint (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff000000), 0.0f, 0.0f,
                                             juce::Colour (0xff20201f), 0.0f, (float) getHeight(), false));
    g.fillRect (0, 0, getWidth(), juce::jmin (getHeight(), 200));
}

void BottomPanel::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;
    using Margin = juce::GridItem::Margin;

    juce::Grid grid;
    grid.templateRows = { Track (Fr (1)) };
    // The columns share the width 2:3:4, so a 900-pixel panel gives the buttons 200, the middle
    // 300 and the sliders 400, before margins.
    grid.templateColumns = { Track (Fr (2)), Track (Fr (3)), Track (Fr (4)) };
    // Items fill the columns in the order listed, so the record button sits left and the sliders
    // right; each Margin is top, right, bottom, left.
    grid.items = { juce::GridItem (buttonGroup).withMargin (Margin (0.0f, 0.0f, 0.0f, 10.0f)),
                   juce::GridItem (middleGroup),
                   juce::GridItem (sliderGroup).withMargin (Margin (0.0f, 5.0f, 0.0f, 15.0f)) };
    grid.performLayout (getLocalBounds());
}
