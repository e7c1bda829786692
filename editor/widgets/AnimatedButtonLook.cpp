/*
 * Paints a rounded gradient button whose hover and press looks blend in gradually. The mouse
 * handlers set targets in Blends, repeated easeAndSnap calls move the current amounts toward them,
 * and paintButton mixes the colours by those amounts; releaseCompletesClick clears the press and
 * tells whether the release was a click.
 */
#include "editor/widgets/AnimatedButtonLook.h"

namespace yelt::buttonlook
{

namespace
{
    constexpr float easingFactor = 0.125f;
    constexpr float snapDistance = 0.001f;
    constexpr float cornerSize = 10.0f;

    BodyColours greyedOut (BodyColours c)
    {
        const auto grey = juce::Colour (0x40606060);
        auto fade = [grey] (juce::Colour colour) { return colour.interpolatedWith (grey, 0.5f).withMultipliedAlpha (0.7f); };

        return { fade (c.normalFirst),  fade (c.normalSecond),
                 fade (c.hoverFirst),   fade (c.hoverSecond),
                 fade (c.pressedFirst), fade (c.pressedSecond) };
    }
}

bool Blends::easeAndSnap() noexcept
{
    // Each call closes an eighth of the remaining gap, so without the snap the amounts would
    // approach their targets but never reach them; true means both have settled.
    hoverAmount += (hoverTarget - hoverAmount) * easingFactor;
    pressAmount += (pressTarget - pressAmount) * easingFactor;

    if (std::abs (hoverTarget - hoverAmount) <= snapDistance && std::abs (pressTarget - pressAmount) <= snapDistance)
    {
        hoverAmount = hoverTarget;
        pressAmount = pressTarget;
        return true;
    }

    return false;
}

void paintButton (juce::Graphics& g, juce::Rectangle<float> r, BodyColours colours, float hover, float press,
                  bool enabled, const juce::String& caption, const PaintOptions& options)
{
    if (! enabled)
    {
        colours = greyedOut (colours);
        // A disabled button always paints its greyed normal colours, whatever the mouse does.
        hover = 0.0f;
        press = 0.0f;
    }

    // Press blends over hover: with hover 1 and press 0.5 the first colour lies halfway between
    // hoverFirst and pressedFirst.
    const auto first = colours.normalFirst.interpolatedWith (colours.hoverFirst, hover)
                                          .interpolatedWith (colours.pressedFirst, press);
    const auto second = colours.normalSecond.interpolatedWith (colours.hoverSecond, hover)
                                            .interpolatedWith (colours.pressedSecond, press);

    // At turn 0 the gradient runs from bottom-left to top-right, at turn 1 from top-left to
    // bottom-right.
    const auto turn = options.gradientTurnsWithHover ? hover : 0.0f;
    g.setGradientFill (juce::ColourGradient (first, r.getX(), r.getBottom() + (r.getY() - r.getBottom()) * turn,
                                             second, r.getRight(), r.getY() + (r.getBottom() - r.getY()) * turn,
                                             false));
    g.fillRoundedRectangle (r, cornerSize);

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (enabled ? 0.1f : 0.05f), 0.0f, r.getY(),
                                             juce::Colour (0x00ffffff), 0.0f, r.getY() + r.getHeight() / 2.0f,
                                             false));
    // The top half gets a white sheen that fades out by the middle.
    g.fillRoundedRectangle (r.withHeight (r.getHeight() / 2.0f), cornerSize);

    g.setColour (juce::Colours::white.withAlpha (enabled ? 1.0f : options.disabledCaptionAlpha));
    g.setFont (juce::Font (juce::FontOptions (options.captionHeight, juce::Font::plain)).withExtraKerningFactor (0.05f));
    g.drawText (caption, r, juce::Justification::centred, true);
}

void handleMouseEnter (Blends& blends, bool enabled) noexcept { blends.hoverTarget = enabled ? 1.0f : 0.0f; }
void handleMouseExit (Blends& blends) noexcept                { blends.hoverTarget = 0.0f; }
void handleMouseDown (Blends& blends, bool enabled) noexcept  { blends.pressTarget = enabled ? 1.0f : 0.0f; }

bool releaseCompletesClick (Blends& blends, const juce::Component& button, const juce::MouseEvent& e) noexcept
{
    // The press target is cleared even when the release misses, so the button eases back after a
    // drag out.
    blends.pressTarget = 0.0f;

    // The event's own position: on X11 the desktop's mouse position is the real pointer, which
    // synthetic and remote events never move.
    return button.isEnabled() && button.getLocalBounds().contains (button.getLocalPoint (e.eventComponent, e.getPosition()));
}

} // namespace yelt::buttonlook
