#pragma once

#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace yelt::test
{

/** Puts a component on the desktop (a real window on the test display) for the scope, so that it
    has a peer that mouse events and repaints go through.
*/
class ScopedOnDesktop
{
public:
    explicit ScopedOnDesktop (juce::Component& component, juce::Rectangle<int> screenBounds = { 40, 40, 300, 120 });
    ~ScopedOnDesktop();

private:
    juce::Component& component;
};

/** Sends mouse events through the window's peer, as the windowing system would. Positions are
    relative to `target`, which must be on the desktop or inside a component that is.
*/
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& target);

    void moveTo (juce::Point<float> position);
    void press (juce::Point<float> position, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier);
    void dragTo (juce::Point<float> position, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier);
    void release (juce::Point<float> position);

    /** Press and release at one place. */
    void click (juce::Point<float> position);

private:
    void send (juce::Point<float> position, juce::ModifierKeys mods);

    juce::Component& target;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** Moves the display's real pointer (which synthetic events leave alone) for the scope, for code
    that asks where the mouse is rather than reading an event; it goes back to a far corner after.
*/
class ScopedRealPointerAt
{
public:
    explicit ScopedRealPointerAt (juce::Point<int> screenPosition);
    ~ScopedRealPointerAt();
};

/** True when each channel of the two colours differs by at most `tolerance`. */
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance);

} // namespace yelt::test
