/*
 * Implements the shared push-button base: the constructor starts the animation timer, the setters
 * repaint only on a real change, and the mouse handlers forward to the shared buttonlook rules,
 * with onClick run when a release completes a click.
 */
#include "editor/widgets/AnimatedPushButton.h"

namespace buttonlook = yelt::buttonlook;

AnimatedPushButton::AnimatedPushButton (const juce::String& caption, int timerIntervalMs)
    : text (caption)
{
    startTimer (timerIntervalMs);
}

AnimatedPushButton::~AnimatedPushButton()
{
    stopTimer();
}

void AnimatedPushButton::setText (const juce::String& newCaption)
{
    if (newCaption == text)
        return;

    text = newCaption;
    repaint();
}

void AnimatedPushButton::setButtonEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == isEnabled())
        return;

    setEnabled (shouldBeEnabled);

    // Clearing drops hover and press to zero at once instead of easing them out.
    if (! shouldBeEnabled)
        blends.clear();

    repaint();
}

void AnimatedPushButton::mouseEnter (const juce::MouseEvent&) { buttonlook::handleMouseEnter (blends, isEnabled()); }
void AnimatedPushButton::mouseExit (const juce::MouseEvent&)  { buttonlook::handleMouseExit (blends); }
void AnimatedPushButton::mouseDown (const juce::MouseEvent&)  { buttonlook::handleMouseDown (blends, isEnabled()); }

void AnimatedPushButton::mouseUp (const juce::MouseEvent& e)
{
    if (buttonlook::releaseCompletesClick (blends, *this, e) && onClick != nullptr)
        onClick();
}
