#pragma once

#include "editor/widgets/AnimatedPushButton.h"

/** The editor's large push button ("Process", "Show Voice Library"): a plain component that eases
    its hover and press highlight on an 8 ms timer and runs onClick when a press is released inside
    it. Other code changes it only through setText and setButtonEnabled, on the message thread.
*/
class ModernButtonAnimated : public AnimatedPushButton
{
public:
    enum Style
    {
        accent = 0,   ///< violet
        secondary = 1 ///< grey (any value other than 0)
    };

    ModernButtonAnimated (const juce::String& caption, int style);

    void paint (juce::Graphics&) override;

    /** The colours of a style, before hover, press or the disabled fade are applied. */
    static yelt::buttonlook::BodyColours coloursForStyle (int style);

    /** One easing step; the timer calls it every 8 ms. */
    void advanceAnimation() override;

private:
    const int style;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModernButtonAnimated)
};
