#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the top bar's drop-down menu: a dark, translucent, rounded popup with a shadow,
    28-pixel rows with a rounded highlight, thin separators, a drawn tick and sub-menu arrow.
    The owner sets the four popup-menu colours (setDefaultColours gives the usual ones).
*/
class ModernDropdownMenu : public juce::LookAndFeel_V4
{
public:
    static constexpr int rowHeight = 28;
    static constexpr int separatorHeight = 5;
    static constexpr int tickColumnWidth = 23;
    static constexpr int subMenuArrowWidth = 20;

    /** The menu's text, highlight and background colours. */
    void setDefaultColours();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void preparePopupMenuWindow (juce::Component& window) override;

private:
    static juce::Font itemFont();
};
