/*
 * Draws the record button in one of three colour sets: idle, armed (pulsing) or recording. The
 * setters change the look and repaint only when it really changes. The 16 ms tick from
 * AnimatedPushButton eases the highlight and moves the pulse forward while the button is armed.
 * paint takes whatever currentColours gives for the current look and pulse.
 */
#include "editor/widgets/RecordButtonAnimated.h"

namespace buttonlook = yelt::buttonlook;

RecordButtonAnimated::RecordButtonAnimated (const juce::String& caption)
    : AnimatedPushButton (caption, 16)
{
}

void RecordButtonAnimated::setRecordingLook (bool on)
{
    if (on == recordingLook)
        return;

    recordingLook = on;
    repaint();
}

void RecordButtonAnimated::setArmedLook (bool on)
{
    if (on == armedLook)
        return;

    armedLook = on;

    if (! on)
        pulse = 0.0f;

    repaint();
}

void RecordButtonAnimated::advanceAnimation()
{
    auto blendsChanged = false;

    // The result is kept so that a repaint can be asked for below when no pulse is running.
    if (isEnabled() || blends.isAboveRest())
        blendsChanged = ! blends.easeAndSnap();

    if (armedLook && ! recordingLook)
    {
        constexpr auto twoPi = juce::MathConstants<float>::twoPi;
        // With 0.16 radians a tick, a full cycle of 2π takes about 39 ticks, roughly 0.63 s. The
        // sine is then mapped from −1…1 to 0…1, and the button repaints on every tick while it
        // pulses.
        pulsePhase += 0.16f;

        if (pulsePhase > twoPi)
            pulsePhase -= twoPi;

        pulse = (std::sin (pulsePhase) + 1.0f) * 0.5f;
        repaint();
    }
    else if (blendsChanged)
    {
        repaint();
    }
}

buttonlook::BodyColours RecordButtonAnimated::currentColours() const
{
    if (recordingLook)
    {
        const auto red = juce::Colour (0xffe44847);
        const auto hover = red.brighter (0.1f);
        const auto pressed = red.darker (0.15f);
        // Each pair holds a single colour, so the recording body is flat: brighter on hover,
        // darker when pressed.
        return { red, red, hover, hover, pressed, pressed };
    }

    if (armedLook)
    {
        // Halfway between the idle body colour and the recording red. The pulse blends the body
        // from this colour at 0 to the brighter one at 1.
        const auto middle = juce::Colour (0xff8c190e).interpolatedWith (juce::Colour (0xffe44847), 0.5f);
        const auto bright = middle.brighter (0.2f);
        const auto pulsed = middle.interpolatedWith (bright, pulse);
        const auto hover = middle.brighter (0.1f);
        return { pulsed, pulsed.darker (0.15f), hover, hover.darker (0.1f), bright, bright.darker (0.1f) };
    }

    return { juce::Colour (0xff8c190e), juce::Colour (0xff85170d),
             juce::Colour (0xffa01a0f), juce::Colour (0xff98180e),
             juce::Colour (0xffb01b10), juce::Colour (0xffa7190f) };
}

void RecordButtonAnimated::paint (juce::Graphics& g)
{
    buttonlook::paintButton (g, getLocalBounds().toFloat().reduced (8.0f), currentColours(),
                             blends.hoverAmount, blends.pressAmount, isEnabled(), text,
                             { 14.7f, 0.5f, ! recordingLook });
}
