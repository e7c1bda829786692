#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the two animated push buttons share: easing their hover and press blends, and painting a
    rounded gradient body with a gloss and a centred caption. The buttons differ only in colours,
    insets and caption sizes, which they pass in.
*/
namespace yelt::buttonlook
{

/** The gradient ends of a button's body at rest, under the mouse and pressed. */
struct BodyColours
{
    juce::Colour normalFirst, normalSecond;
    juce::Colour hoverFirst, hoverSecond;
    juce::Colour pressedFirst, pressedSecond;
};

/** The blends a button eases towards its targets on every timer tick. */
struct Blends
{
    float hoverTarget = 0.0f;
    float pressTarget = 0.0f;
    float hoverAmount = 0.0f;
    float pressAmount = 0.0f;

    /** Moves both amounts an eighth of the way to their targets. Returns true when they have
        arrived (they are then set exactly to the targets), false while they are still moving.
    */
    bool easeAndSnap() noexcept;

    bool isAboveRest() const noexcept { return hoverAmount > 0.01f || pressAmount > 0.01f; }

    void clear() noexcept { *this = {}; }
};

struct PaintOptions
{
    float captionHeight = 14.5f;
    float disabledCaptionAlpha = 0.4f;
    bool gradientTurnsWithHover = true;
};

/** Paints the body into r with the given blends; a disabled button is greyed and ignores them. */
void paintButton (juce::Graphics& g, juce::Rectangle<float> r, BodyColours colours, float hover, float press,
                  bool enabled, const juce::String& caption, const PaintOptions& options);

/** The shared mouse rules: targets follow enter, exit, down and up; a click completes on a
    release inside the button while it is enabled.
*/
void handleMouseEnter (Blends&, bool enabled) noexcept;
void handleMouseExit (Blends&) noexcept;
void handleMouseDown (Blends&, bool enabled) noexcept;
bool releaseCompletesClick (Blends&, const juce::Component&, const juce::MouseEvent&) noexcept;

} // namespace yelt::buttonlook
