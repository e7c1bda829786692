/*
 * Builds the editor's top bar: it decodes its pictures from binary data, styles the children and
 * draws the menu button's three-bar icon. A click on the menu button runs showDropdownMenu, which
 * takes the menu from buildDropdownMenu and shows it asynchronously; the answer reaches
 * dropdownMenuResult through a SafePointer, so it is dropped once the panel is gone. The menu's
 * look is a shared_ptr held both by the panel and by the menu callback, so it lives as long as the
 * menu does. The destructor closes any modal window drawn with that look, and resized places every
 * child from the panel's current size.
 */
#include "editor/panels/TopPanel.h"

#include "editor/PluginEditor.h"

#include <YeltBinaryData.h>

namespace
{
    // If the bytes cannot be decoded, loadFrom returns an invalid image, which has zero width and
    // height.
    juce::Image loadPicture (const void* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    // The logo is drawn at a quarter of its pixel size: a 400 by 120 picture gets a 100 by 30 box.
    constexpr float logoScale = 0.25f;
}

TopPanel::TopPanel (AudioPluginAudioProcessorEditor& e, AudioPluginAudioProcessor& p)
    : processor (&p),
      logoImage (loadPicture (YeltBinaryData::logo_png, YeltBinaryData::logo_pngSize)),
      muteOnImage (loadPicture (YeltBinaryData::mute_on_png, YeltBinaryData::mute_on_pngSize)),
      muteOffImage (loadPicture (YeltBinaryData::mute_off_png, YeltBinaryData::mute_off_pngSize)),
      editor (&e),
      menuButton (std::make_unique<juce::DrawableButton> ("dropdown", juce::DrawableButton::ImageFitted)),
      menuIcon (std::make_unique<juce::DrawablePath>())
{
    addAndMakeVisible (creditsLink);
    addAndMakeVisible (versionLabel);

    // The host owns muting when it binds the plug-in through ARA; the Standalone has nothing to mute.
    if (! processor->isBoundToARA() && processor->wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        addAndMakeVisible (muteButton);

    addAndMakeVisible (logo);

    // The down picture also shows while the button is toggled on, so a muted take reads orange.
    muteButton.setImages (true, true, true,
                          muteOffImage, 1.0f, juce::Colours::transparentBlack,
                          muteOffImage, 0.75f, juce::Colours::transparentBlack,
                          muteOnImage, 1.0f, juce::Colours::transparentBlack,
                          0.0f);

    logo.setImage (logoImage, juce::RectanglePlacement::centred);

    versionLabel.setFont (juce::Font (juce::FontOptions (11.5f, juce::Font::plain)));
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xf0bcbec0));
    // The version comes from the plug-in's build settings and gets a "v" prefix.
    versionLabel.setText ("v" + juce::String (JucePlugin_VersionString), juce::dontSendNotification);
    versionLabel.setAlpha (0.25f);

    creditsLink.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xfff0f0f0));
    creditsLink.setFont (juce::Font (juce::FontOptions (13.35f, juce::Font::plain)).withExtraKerningFactor (0.05f),
                         false, juce::Justification::centred);
    creditsLink.setAlpha (0.9f);
    creditsLink.onClick = [this] { editor->getAndOpenPaylink(); };

    juce::Path bars;
    // Three 16 px by 1 px bars spaced 4.8 px apart, so the icon spans 16 by 10.6 px.
    for (const float y : { 0.0f, 4.8f, 9.6f })
        bars.addRectangle (0.0f, y, 16.0f, 1.0f);

    menuIcon->setPath (bars);
    menuIcon->setFill (juce::Colours::white.withAlpha (0.75f));

    menuButton->setImages (menuIcon.get());
    menuButton->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    menuButton->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xff808080).withAlpha (0.3f));
    menuButton->setAlpha (0.55f);
    addAndMakeVisible (*menuButton);
    menuButton->onClick = [this] { showDropdownMenu(); };

    // Created here and shared with every menu callback; see the destructor and showDropdownMenu.
    menuLookAndFeel = std::make_shared<ModernDropdownMenu>();
    menuLookAndFeel->setDefaultColours();
}

TopPanel::~TopPanel()
{
    // JUCE leaves a menu open when the button it was shown from goes away; this panel's menu
    // closes with it. The menu's windows are those drawn with this panel's menu look.
    auto& desktop = juce::Desktop::getInstance();

    // Counts down, so that if closing a window takes it off the desktop's list, none of the
    // windows still to be checked changes its index.
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);

        // With false, a window counts as modal even when it is not the foremost one, so an open
        // Scale Window submenu closes along with its parent menu.
        if (&window->getLookAndFeel() == menuLookAndFeel.get() && window->isCurrentlyModal (false))
        {
            window->setVisible (false);
            // A result of 0 is harmless here: in dropdownMenuResult, 0 - 1 = -1 fails the size
            // check and 0 is not logOutItemId.
            window->exitModalState (0);
        }
    }
}

//==============================================================================
juce::PopupMenu TopPanel::buildDropdownMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (menuLookAndFeel.get());

    // Bound to ARA the host sizes the window; an AUv3 is sized by its host too.
    if (processor->wrapperType != juce::AudioProcessor::wrapperType_AudioUnitv3 && ! processor->isBoundToARA())
    {
        juce::PopupMenu sizes;
        sizes.setLookAndFeel (menuLookAndFeel.get());

        for (const auto& size : editor->editorSizes)
            sizes.addItem (size.id, size.caption, true, size.id == editor->sizeID);

        menu.addSubMenu ("Scale Window", sizes);
    }

    menu.addItem (logOutItemId, "Log Out", true, false);
    return menu;
}

void TopPanel::showDropdownMenu()
{
    auto options = juce::PopupMenu::Options().withTargetComponent (menuButton.get());

    // As an AUv3, the menu is placed inside the editor component instead of in its own desktop
    // window.
    if (processor->wrapperType == juce::AudioProcessor::wrapperType_AudioUnitv3)
        options = options.withParentComponent (editor);

    // The look is kept alive by the callback, which JUCE destroys only after the menu's windows.
    buildDropdownMenu().showMenuAsync (options, [safeThis = juce::Component::SafePointer<TopPanel> (this),
                                                 keepLook = menuLookAndFeel] (int result)
    {
        if (auto* panel = safeThis.getComponent())
            panel->dropdownMenuResult (result);
    });
}

void TopPanel::dropdownMenuResult (int result)
{
    // Size ids are taken to run from 1 to the number of sizes: with 4 sizes, results 1 to 4 pass
    // (0 to 3 after the minus one), a dismissed menu's 0 becomes -1, and 100 becomes 99, so both
    // of those fail.
    if (juce::isPositiveAndBelow (result - 1, (int) editor->editorSizes.size()))
    {
        editor->setSizeById (result);
        // Lays out the children again at the panel's new width.
        resized();
    }
    else if (result == logOutItemId)
    {
        editor->logout();
    }
}

//==============================================================================
void TopPanel::paint (juce::Graphics& g)
{
    const auto height = (float) getHeight();
    // The gradient runs over the panel's full height, but only the top 100 px are filled.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff20201f), 0.0f, 0.0f,
                                             juce::Colour (0xff000000), 0.0f, height, false));
    g.fillRect (0, 0, getWidth(), juce::jmin (getHeight(), 100));
}

void TopPanel::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The credits link sits 10 px in from the right edge, with its 14 px height centred
    // vertically.
    creditsLink.setBounds (w - 160, h / 2 - 7, 150, 14);

    versionLabel.setBounds (0, 0, 60, 23);
    versionLabel.setJustificationType (juce::Justification::topLeft);

    const auto logoWidth = (int) ((float) logoImage.getWidth() * logoScale);
    const auto logoHeight = (int) ((float) logoImage.getHeight() * logoScale);
    // The logo is centred both ways; an undecoded logo gets a zero-size box at the centre.
    logo.setBounds ((w - logoWidth) / 2, (h - logoHeight) / 2, logoWidth, logoHeight);

    // The menu button is 35 px from the left and roughly centred vertically; the mute button's x
    // is taken from its right edge.
    menuButton->setBounds (35, h / 2 - 12, 30, 25);

    // Laid out even while hidden: the account and upload flows show it without a new layout.
    muteButton.setBounds (menuButton->getRight() + 25, h / 2 - 12, 55, 25);
}
