#pragma once

#include "editor/AnimatedButtonLook.h"

#include <functional>

/** The editor's large push button ("Process", "Show Voice Library"): a plain component that eases
    its hover and press highlight on an 8 ms timer and runs onClick when a press is released inside
    it. Other code changes it only through setText and setButtonEnabled, on the message thread.
*/
class ModernButtonAnimated : public juce::Component,
                             private juce::Timer
{
public:
    enum Style
    {
        accent = 0,   ///< violet
        secondary = 1 ///< grey (any value other than 0)
    };

    ModernButtonAnimated (const juce::String& caption, int style);
    ~ModernButtonAnimated() override;

    /** Replaces the caption; repaints only when it changes. */
    void setText (const juce::String& newCaption);
    const juce::String& getText() const noexcept { return text; }

    /** Enables or disables the button; disabling drops any hover or press highlight at once. */
    void setButtonEnabled (bool shouldBeEnabled);

    /** The current highlight blends (0 at rest, 1 fully hovered or pressed). */
    float getHoverAmount() const noexcept { return blends.hoverAmount; }
    float getPressAmount() const noexcept { return blends.pressAmount; }

    /** Run on the message thread when a click completes. */
    std::function<void()> onClick;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The colours of a style, before hover, press or the disabled fade are applied. */
    static yelt::buttonlook::BodyColours coloursForStyle (int style);

    /** One easing step; the timer calls it every 8 ms. */
    void advanceAnimation();

private:
    void timerCallback() override { advanceAnimation(); }

    juce::String text;
    const int style;
    yelt::buttonlook::Blends blends;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModernButtonAnimated)
};
