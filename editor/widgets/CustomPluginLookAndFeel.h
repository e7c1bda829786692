#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look-and-feel: everything as LookAndFeel_V4 draws it, except tooltips, which get
    the plug-in's dark rounded box, its font, a minimum size and are kept on the screen.
*/
class CustomPluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomPluginLookAndFeel();
    ~CustomPluginLookAndFeel() override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** A new tooltip font each time: the default sans-serif, height 12, slightly spread. */
    static juce::Font tooltipFont();

    /** The size of a tooltip box for a text of the given width in the tooltip font. */
    static juce::Rectangle<int> tooltipSize (float textWidth, float fontHeight);

    /** Moves `tip` so that it stays inside `screen`: a box past the right or bottom edge ends at that
        edge, one left of or above the area starts at its edge.
    */
    static juce::Rectangle<int> keepOnScreen (juce::Rectangle<int> tip, juce::Rectangle<int> screen);

    /** The screen area a tooltip at the mouse must stay on: the main display, or the display whose
        area holds the mouse when there are several. Without any known display (a headless host)
        the component's own area is all there is.
    */
    static juce::Rectangle<int> screenAreaFor (const juce::Array<juce::Displays::Display>& displays, juce::Point<int> mousePosition,
                                               juce::Rectangle<int> fallbackArea);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginLookAndFeel)
};
