/*
 * Gives tooltips dark colours, their own font, a size fitted to the text, a place kept on screen
 * and a rounded drawing. getTooltipBounds keeps only the position the base look chooses and
 * resizes the box with tooltipSize from the measured text. It then clamps the box, through
 * keepOnScreen, into the display that screenAreaFor picks. drawTooltip paints with the same font,
 * so the measured and drawn text agree.
 */
#include "editor/widgets/CustomPluginLookAndFeel.h"

CustomPluginLookAndFeel::CustomPluginLookAndFeel()
{
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff2c2c33));
    setColour (juce::TooltipWindow::textColourId, juce::Colour (0xe6ffffff));
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0xff4a4a52));
}

CustomPluginLookAndFeel::~CustomPluginLookAndFeel() = default;

juce::Font CustomPluginLookAndFeel::tooltipFont()
{
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain))
               .withExtraKerningFactor (0.05f);
}

// Pads the text 24 px across and 10 px down, with a floor of 100 by 30: text 40.2 px wide gives 41
// + 24 = 65, raised to 100.
juce::Rectangle<int> CustomPluginLookAndFeel::tooltipSize (float textWidth, float fontHeight)
{
    return { juce::jmax (100, (int) std::ceil (textWidth) + 24),
             juce::jmax (30, (int) fontHeight + 10) };
}

// Moves the tip, never resizes it: a tip past the left or top edge is pulled to that edge,
// otherwise one past the right or bottom is pushed back until its far edge meets the screen's.
juce::Rectangle<int> CustomPluginLookAndFeel::keepOnScreen (juce::Rectangle<int> tip, juce::Rectangle<int> screen)
{
    if (tip.getX() < screen.getX())
        tip.setX (screen.getX());
    else if (tip.getRight() > screen.getRight())
        tip.setX (screen.getRight() - tip.getWidth());

    if (tip.getY() < screen.getY())
        tip.setY (screen.getY());
    else if (tip.getBottom() > screen.getBottom())
        tip.setY (screen.getBottom() - tip.getHeight());

    return tip;
}

juce::Rectangle<int> CustomPluginLookAndFeel::screenAreaFor (const juce::Array<juce::Displays::Display>& displays,
                                                            juce::Point<int> mousePosition,
                                                            juce::Rectangle<int> fallbackArea)
{
    const auto main = std::find_if (displays.begin(), displays.end(), [] (const auto& d) { return d.isMain; });

    if (main == displays.end())
        return fallbackArea;

    // With several displays, the first one containing the mouse is used; with one, or none
    // containing it, the main display is used.
    if (displays.size() > 1)
        for (const auto& display : displays)
            if (display.totalArea.contains (mousePosition))
                return display.totalArea;

    return main->totalArea;
}

juce::Rectangle<int> CustomPluginLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                               juce::Rectangle<int> parentArea)
{
    const auto corner = LookAndFeel_V4::getTooltipBounds (tipText, screenPos, parentArea).getPosition();
    const auto font = tooltipFont();
    const auto size = tooltipSize (juce::GlyphArrangement::getStringWidth (font, tipText), font.getHeight());

    const auto screen = screenAreaFor (juce::Desktop::getInstance().getDisplays().displays, screenPos, parentArea);
    return keepOnScreen (size.withPosition (corner), screen);
}

void CustomPluginLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.reduceClipRegion (0, 0, width, height);

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    // The body is inset 3 px with the outline half a pixel outside it; jmax keeps the widths and
    // heights from going negative in very small windows.
    g.fillRoundedRectangle (3.0f, 3.0f, (float) juce::jmax (0, width - 6), (float) juce::jmax (0, height - 6), 8.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (2.5f, 2.5f, (float) juce::jmax (0, width - 5), (float) juce::jmax (0, height - 5), 8.0f, 1.0f);

    g.setColour (findColour (juce::TooltipWindow::textColourId));
    g.setFont (tooltipFont());
    g.drawText (text, juce::Rectangle<float> (3.0f, 3.0f, (float) (width - 6), (float) (height - 6)).getSmallestIntegerContainer(),
                juce::Justification::centred, true);
}
