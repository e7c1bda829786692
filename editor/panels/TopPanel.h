#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/widgets/ModernDropdownMenu.h"

class AudioPluginAudioProcessor;
class AudioPluginAudioProcessorEditor;

/** The editor's top bar: the menu button with its drop-down menu (window scale and Log Out), the
    mute button of the converted take, the logo, the version text and the credit balance.

    The editor and the capture, upload and account flows set the children's captions, visibility
    and enabled states directly, on the message thread; the mute button shows and sets the "mute"
    parameter through the editor's attachment.
*/
class TopPanel : public juce::Component
{
public:
    TopPanel (AudioPluginAudioProcessorEditor& editor, AudioPluginAudioProcessor& processor);
    ~TopPanel() override;

    /** Shows the drop-down menu below the menu button; its choice arrives later, and does nothing
        once this panel is gone.
    */
    void showDropdownMenu();

    /** The menu as it is offered now: "Scale Window" with the window sizes (not as an AUv3 nor
        when the host sizes the window through ARA), then "Log Out".
    */
    juce::PopupMenu buildDropdownMenu();

    /** What a menu result does: a size id resizes the window, 100 logs out, anything else nothing. */
    void dropdownMenuResult (int result);

    static constexpr int logOutItemId = 100;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    AudioPluginAudioProcessor* processor;
    juce::ImageButton muteButton { "Mute" };
    juce::HyperlinkButton creditsLink;
    juce::ImageComponent logo { "whatever" };
    juce::Image logoImage;
    juce::Image muteOnImage;
    juce::Image muteOffImage;
    AudioPluginAudioProcessorEditor* editor;
    juce::Label versionLabel;
    std::unique_ptr<juce::DrawableButton> menuButton;
    // Shared with the open menu, which can outlive the panel (the window closes under it).
    std::shared_ptr<ModernDropdownMenu> menuLookAndFeel;
    std::unique_ptr<juce::DrawablePath> menuIcon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopPanel)
};
