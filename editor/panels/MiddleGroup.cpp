#include "editor/panels/MiddleGroup.h"

#include "editor/PluginEditor.h"

MiddleGroup::MiddleGroup (AudioPluginAudioProcessorEditor& e)
    : processButton (std::make_unique<ModernButtonAnimated> ("Process", ModernButtonAnimated::accent)),
      libraryButton (std::make_unique<ModernButtonAnimated> ("Show Voice Library", ModernButtonAnimated::secondary)),
      editor (&e)
{
    addAndMakeVisible (*processButton);
    addAndMakeVisible (*libraryButton);

    // The label is the editor's (the account and library flows write it); it is shown here.
    auto& voiceLabel = editor->voiceLabel;
    addAndMakeVisible (voiceLabel);

    voiceLabel.setColour (juce::Label::outlineColourId, juce::Colour (0xff040404));
    voiceLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xff040404));
    voiceLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f0));
    voiceLabel.setText ("Voice", juce::dontSendNotification);
    voiceLabel.setFont (juce::Font (juce::FontOptions (14.85f, juce::Font::plain)).withExtraKerningFactor (0.05f));
}

MiddleGroup::~MiddleGroup() = default;

void MiddleGroup::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Px = juce::Grid::Px;
    using Margin = juce::GridItem::Margin;

    juce::Grid grid;
    grid.templateColumns = { Track (juce::Grid::Fr (1)) };
    grid.templateRows = { Track (Px (35.0f)), Track (Px (57.1f)), Track (Px (57.1f)) };
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.alignItems = juce::Grid::AlignItems::center;
    grid.items = { juce::GridItem (editor->voiceLabel).withMargin (Margin (6.0f, 0.0f, 0.0f, 21.0f)),
                   juce::GridItem (*libraryButton).withHeight (56.0f).withMargin (Margin (0.0f, 14.0f, 1.1f, 14.0f)),
                   juce::GridItem (*processButton).withHeight (56.0f).withMargin (Margin (1.1f, 14.0f, 0.0f, 14.0f)) };
    grid.performLayout (getLocalBounds());
}
