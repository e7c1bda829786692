/*
 * Draws the editor's large push button from a style-chosen colour set and a highlight that
 * AnimatedPushButton's timer eases. The base class runs the timer (8 ms here) and calls
 * advanceAnimation on each tick. That step moves the hover and press amounts in blends and asks
 * for a repaint while they still change. paint hands the current amounts, the style's colours and
 * the caption to buttonlook::paintButton.
 */
#include "editor/widgets/ModernButtonAnimated.h"

namespace buttonlook = yelt::buttonlook;

ModernButtonAnimated::ModernButtonAnimated (const juce::String& caption, int styleToUse)
    : AnimatedPushButton (caption, 8), style (styleToUse)
{
}

void ModernButtonAnimated::advanceAnimation()
{
    // A disabled button keeps easing while blends are still above rest, so a highlight left over
    // from before it was disabled can settle.
    if (! isEnabled() && ! blends.isAboveRest())
        return;

    if (! blends.easeAndSnap())
        repaint();
}

buttonlook::BodyColours ModernButtonAnimated::coloursForStyle (int styleToUse)
{
    // Only 0 gives the accent colours; every other value falls through to the grey set.
    if (styleToUse == accent)
        return { juce::Colour (0xff6051c9), juce::Colour (0xff5e4fc7),
                 juce::Colour (0xff6c5de1), juce::Colour (0xff6253cb),
                 juce::Colour (0xff6355e8), juce::Colour (0xff493faf) };

    // The grey hover is a desaturated 0xff52525a lifted a little; both ends come out the same.
    const auto hoverBase = juce::Colour (0xff52525a).withSaturation (0.05f);

    return { juce::Colour (0xff4f4f56), juce::Colour (0xff4d4d54),
             hoverBase.brighter (0.0002f), hoverBase.brighter (0.01f).darker (0.005f),
             juce::Colour (0xff42424a), juce::Colour (0xff3e3e46) };
}

void ModernButtonAnimated::paint (juce::Graphics& g)
{
    // The inset grows with the width, so wider buttons keep more margin: a 200-pixel button loses
    // 7.5 pixels on each side.
    const auto inset = (float) getWidth() * 0.01f + 5.5f;
    const auto body = getLocalBounds().toFloat().reduced (inset);

    buttonlook::paintButton (g, body, coloursForStyle (style), blends.hoverAmount, blends.pressAmount,
                             isEnabled(), text, { 14.5f, 0.4f, true });
}
