/*
 * Draws the top bar's popup menu as a JUCE look-and-feel: a background drawn once for each popup
 * window, and then each row in turn. A row uses the four popup colours set on this object, or the
 * caller's own text colour. Left to right, a row holds a fixed tick column, the text, an optional
 * shortcut and an optional sub-menu arrow. getIdealPopupMenuItemSize fixes the row heights that
 * the drawing code lays out in, and preparePopupMenuWindow makes the window non-opaque so the
 * rounded corners and the shadow can show through.
 */
#include "editor/widgets/ModernDropdownMenu.h"

namespace
{
    // Shared by the popup outline and the separator lines, so the two always match.
    const juce::Colour lineColour { 0xff40444b };
}

void ModernDropdownMenu::setDefaultColours()
{
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffdbdee1));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff5865f2));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    // The background's alpha byte is below full, which leaves the popup slightly translucent.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xf72c2f33));
}

juce::Font ModernDropdownMenu::itemFont()
{
    // The shortcut text uses the same font at 0.85 of this height (10.2).
    return juce::Font (juce::FontOptions (12.0f, juce::Font::plain)).withExtraKerningFactor (0.05f);
}

void ModernDropdownMenu::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Clearing to transparent leaves only the rounded shape visible once the window is non-opaque.
    g.fillAll (juce::Colours::transparentBlack);

    juce::Path outline;
    // The 2-pixel inset leaves room for the shadow's offset of (1.5, 2), so it stays inside the
    // window. jmax keeps the size at zero or more for windows smaller than 4 pixels.
    outline.addRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (0, width - 4), (float) juce::jmax (0, height - 4), 8.0f);

    g.setColour (juce::Colours::black.withAlpha (0.2f));
    // The shadow is filled first so the body and then the outline paint over it.
    g.fillPath (outline, juce::AffineTransform::translation (1.5f, 2.0f));

    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillPath (outline);

    g.setColour (lineColour);
    g.strokePath (outline, juce::PathStrokeType (1.0f));
}

void ModernDropdownMenu::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool /*isActive*/, bool isHighlighted, bool isTicked,
                                            bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* /*icon*/, const juce::Colour* textColourToUse)
{
    // Takes off the 5-pixel left inset and 8 more, clamping at zero at each step: a 200-pixel row
    // leaves 187.
    const auto contentWidth = juce::jmax (0, juce::jmax (0, area.getWidth() - 5) - 8);

    if (isSeparator)
    {
        g.setColour (lineColour);
        // A 1.4-pixel line across the row's vertical middle, starting at the same 5-pixel inset as
        // the text.
        g.fillRect (juce::Rectangle<float> ((float) area.getX() + 5.0f, (float) (area.getY() + area.getHeight() / 2),
                                            (float) contentWidth, 1.4f));
        return;
    }

    if (isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        // Inset by 4 so that neighbouring highlighted rows never touch.
        g.fillRoundedRectangle (area.reduced (4).toFloat(), 4.0f);
    }

    auto r = juce::Rectangle<int> (area.getX() + 5, area.getY(), contentWidth, area.getHeight());

    // A colour passed in by the caller wins over both menu colours.
    const auto colour = textColourToUse != nullptr ? *textColourToUse
                                                   : findColour (isHighlighted ? juce::PopupMenu::highlightedTextColourId
                                                                               : juce::PopupMenu::textColourId);

    // The column is reserved whether or not the item is ticked, so ticked and unticked rows line
    // up. jmin keeps it within very narrow rows.
    const auto tickArea = r.removeFromLeft (juce::jmin (tickColumnWidth, r.getWidth()));

    if (isTicked)
    {
        const auto column = tickArea.toFloat();
        // In a 28-pixel row the column is 23 wide, so the tick's box is 15 by 11.2, centred in the
        // column.
        const auto box = juce::Rectangle<float> (column.getWidth() - 8.0f, column.getHeight() * 0.4f)
                             .withCentre (column.reduced (2.0f).getCentre());

        juce::Path tick;
        tick.startNewSubPath (box.getX() + 2.0f, box.getCentreY());
        tick.lineTo (box.getX() + box.getWidth() * 0.3f, box.getBottom() - 1.0f);
        tick.lineTo (box.getRight() - 2.0f, box.getY() + 1.0f);

        g.setColour (colour);
        g.strokePath (tick, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto font = itemFont();
    auto textWidth = r.getWidth();

    if (hasSubMenu)
        textWidth -= juce::jmin (r.getWidth(), 10);

    auto shortcutWidth = 0;

    if (shortcutKeyText.isNotEmpty())
    {
        const auto shortcutFont = juce::Font (juce::FontOptions (12.0f * 0.85f, juce::Font::plain)).withExtraKerningFactor (0.05f);
        shortcutWidth = juce::GlyphArrangement::getStringWidthInt (shortcutFont, shortcutKeyText);
        // The shortcut and a 10-pixel gap come off the text, clamped at zero: 164 pixels of text
        // with a 40-pixel shortcut leaves 114.
        textWidth -= juce::jmin (textWidth, shortcutWidth + 10);
    }

    g.setColour (colour);
    g.setFont (font);
    // The last argument shortens text that doesn't fit with an ellipsis.
    g.drawText (text, juce::Rectangle<int> (r.getX(), r.getY(), textWidth, r.getHeight()),
                juce::Justification::centredLeft, true);

    if (shortcutKeyText.isNotEmpty())
    {
        const auto width = juce::jmin (r.getWidth(), shortcutWidth);
        g.setColour (colour.withAlpha (0.7f));
        g.drawText (shortcutKeyText, juce::Rectangle<int> (r.getRight() - width, r.getY(), width, r.getHeight()),
                    juce::Justification::centredRight, true);
        // Narrowing r puts the sub-menu arrow to the left of the shortcut text.
        r.setWidth (r.getWidth() - width);
    }

    if (hasSubMenu)
    {
        const auto arrowWidth = juce::jmin (r.getWidth(), subMenuArrowWidth);
        const auto arrowArea = juce::Rectangle<int> (r.getRight() - arrowWidth, r.getY(), arrowWidth, r.getHeight());
        const auto x = (float) arrowArea.getX() + (float) (arrowArea.getWidth() - 6) / 2.0f;
        const auto y = (float) arrowArea.getY() + (float) (arrowArea.getHeight() - 6) / 2.0f;

        juce::Path arrow;
        // A 6-by-6 triangle pointing right, centred in the arrow area.
        arrow.addTriangle (x, y, x + 6.0f, y + 3.0f, x, y + 6.0f);

        g.setColour (colour);
        g.fillPath (arrow);
    }
}

void ModernDropdownMenu::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                    int& idealWidth, int& idealHeight)
{
    // The base class supplies the width; only the width is adjusted here and the height is
    // replaced, ignoring standardMenuItemHeight.
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

    if (isSeparator)
    {
        idealHeight = separatorHeight;
        return;
    }

    idealWidth += 1;
    idealHeight = rowHeight;
}

void ModernDropdownMenu::preparePopupMenuWindow (juce::Component& window)
{
    // The rounded, translucent background and its shadow need what lies beneath to show through.
    window.setOpaque (false);
}
