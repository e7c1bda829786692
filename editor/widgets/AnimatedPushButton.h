#pragma once

#include "editor/widgets/AnimatedButtonLook.h"

#include <functional>

/** What the editor's two kinds of large push button share: a caption, hover and press blends eased
    by a timer, and the click rule (a press released inside the enabled button runs onClick). It is
    a plain component, not a juce::Button; other code changes it only through setText and
    setButtonEnabled, on the message thread.
*/
class AnimatedPushButton : public juce::Component,
                           private juce::Timer
{
public:
    ~AnimatedPushButton() override;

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

    /** One animation tick; the timer calls it. */
    virtual void advanceAnimation() = 0;

protected:
    AnimatedPushButton (const juce::String& caption, int timerIntervalMs);

    juce::String text;
    yelt::buttonlook::Blends blends;

private:
    void timerCallback() override { advanceAnimation(); }

    JUCE_DECLARE_NON_COPYABLE (AnimatedPushButton)
};
