/*
 * Tests the tooltip helpers of CustomPluginLookAndFeel through their static forms: the box size
 * from text width and height, the clamp that keeps a box on a screen rectangle, and the choice of
 * screen area from a display list and mouse point. The last test then runs the real
 * getTooltipBounds and drawTooltip on an image. Fixed numbers are used throughout so each expected
 * rectangle can be checked by hand.
 */
#include <gtest/gtest.h>

#include "editor/widgets/CustomPluginLookAndFeel.h"

namespace
{

// Total and user areas are set to the same rectangle, so results can be compared with totalArea.
juce::Displays::Display makeDisplay (juce::Rectangle<int> area, bool isMain)
{
    juce::Displays::Display display;
    display.totalArea = area;
    display.userArea = area;
    display.isMain = isMain;
    return display;
}

// From these cases, the width is the text width rounded up plus 24, never under 100: 76 gives 100,
// 76.2 gives 101 and 180 gives 204. The height stays 30 for 12 but becomes 34 for 24.9.
TEST (TooltipLook, SizeHasAMinimumAndFollowsTheText)
{
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (7.0f, 12.0f), juce::Rectangle<int> (100, 30));
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (76.0f, 12.0f), juce::Rectangle<int> (100, 30));
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (76.2f, 12.0f), juce::Rectangle<int> (101, 30));
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (180.0f, 12.0f), juce::Rectangle<int> (204, 30));
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (50.0f, 24.9f), juce::Rectangle<int> (100, 34));

    // The real font: one character is the minimum box, the drag hint is wider than 76 pixels.
    const auto font = CustomPluginLookAndFeel::tooltipFont();
    EXPECT_EQ ((int) font.getHeight(), 12);
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (juce::GlyphArrangement::getStringWidth (font, "x"), font.getHeight()),
               juce::Rectangle<int> (100, 30));

    const auto hintWidth = juce::GlyphArrangement::getStringWidth (font, "Drag to export the processed audio file");
    ASSERT_GT (hintWidth, 76.0f);
    // Checks the same 24-pixel padding against text measured in the real font.
    EXPECT_EQ (CustomPluginLookAndFeel::tooltipSize (hintWidth, font.getHeight()).getWidth(), (int) std::ceil (hintWidth) + 24);
}

TEST (TooltipLook, KeptOnTheScreenAtEveryEdge)
{
    const juce::Rectangle<int> screen { 0, 0, 1920, 1200 };

    struct Case { juce::Rectangle<int> requested, expected; };
    // Each box is moved, never shrunk, to fit. For example, 1850 plus 120 passes 1920 by 50, so x
    // becomes 1800, and the corner case moves both ways, from 1900 to 1820 and from 1195 to 1170.
    const Case cases[] = {
        { { 500, 400, 120, 30 },   { 500, 400, 120, 30 } },   // inside: unchanged
        { { 1850, 400, 120, 30 },  { 1800, 400, 120, 30 } },  // past the right edge: ends at it
        { { 500, 1190, 120, 30 },  { 500, 1170, 120, 30 } },  // past the bottom
        { { -40, -10, 120, 30 },   { 0, 0, 120, 30 } },       // left of and above the screen
        { { 1900, 1195, 100, 30 }, { 1820, 1170, 100, 30 } }, // bottom-right corner
    };

    for (const auto& c : cases)
        EXPECT_EQ (CustomPluginLookAndFeel::keepOnScreen (c.requested, screen), c.expected) << c.requested.toString();

    // A second display to the right, not at the origin.
    const juce::Rectangle<int> right { 1920, 0, 1280, 1024 };
    // The clamp uses the given rectangle's own origin, so x 1900 lies left of 1920 and is moved to
    // 1920.
    EXPECT_EQ (CustomPluginLookAndFeel::keepOnScreen ({ 1900, 100, 100, 30 }, right), juce::Rectangle<int> (1920, 100, 100, 30));
}

TEST (TooltipLook, ScreenAreaIsTheMainDisplayOrTheOneUnderTheMouse)
{
    const auto main = makeDisplay ({ 0, 0, 1920, 1200 }, true);
    const auto second = makeDisplay ({ 1920, 0, 1280, 1024 }, false);
    const juce::Rectangle<int> component { 10, 10, 400, 300 };

    juce::Array<juce::Displays::Display> one { main };
    // With only one display, the main one is returned even though the mouse at 3000 lies outside
    // it.
    EXPECT_EQ (CustomPluginLookAndFeel::screenAreaFor (one, { 3000, 50 }, component), main.totalArea);

    juce::Array<juce::Displays::Display> two { main, second };
    EXPECT_EQ (CustomPluginLookAndFeel::screenAreaFor (two, { 2000, 50 }, component), second.totalArea);
    // A mouse over no display falls back to the main display.
    EXPECT_EQ (CustomPluginLookAndFeel::screenAreaFor (two, { 5000, 50 }, component), main.totalArea);

    // A headless host knows no display: the component's own area is used instead of crashing.
    EXPECT_EQ (CustomPluginLookAndFeel::screenAreaFor ({}, { 50, 50 }, component), component);
}

TEST (TooltipLook, BoundsStartWhereTheBaseLookPutsThemAndDrawingStaysInside)
{
    CustomPluginLookAndFeel look;
    const juce::Rectangle<int> parent { 0, 0, 400, 300 };

    const auto bounds = look.getTooltipBounds ("x", { 40, 40 }, parent);
    EXPECT_EQ (bounds.getWidth(), 100);
    EXPECT_EQ (bounds.getHeight(), 30);
    // Only the position is compared with the base class, because width and height come from
    // tooltipSize, which gives 100 by 30 for one character.
    EXPECT_EQ (bounds.getPosition(), look.LookAndFeel_V4::getTooltipBounds ("x", { 40, 40 }, parent).getPosition());

    // The image is larger than the 100 by 30 given to drawTooltip, so the pixels at 110 and 35
    // show whether drawing reaches past that size.
    juce::Image image (juce::Image::ARGB, 120, 40, true);
    {
        juce::Graphics g (image);
        look.drawTooltip (g, "Drag to export to DAW", 100, 30);
    }

    EXPECT_EQ (image.getPixelAt (50, 15).getAlpha(), 255);  // the filled box
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);      // rounded corner left clear
    EXPECT_EQ (image.getPixelAt (110, 15).getAlpha(), 0);   // nothing outside the given size
    EXPECT_EQ (image.getPixelAt (50, 35).getAlpha(), 0);
}

} // namespace
