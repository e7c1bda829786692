/*
 * Lets tests drive components on the real display as a user would. ScopedOnDesktop gives a
 * component a native window for its scope. PeerMouse feeds synthetic mouse events into that
 * window's peer, so hit-testing, capture and repaints run as they do for real input.
 * ScopedRealPointerAt moves the actual pointer for code that asks where the mouse is. A component
 * must be on the desktop before a PeerMouse sends to it.
 */
#include "GuiTestSupport.h"

#include <cstdlib>

namespace yelt::test
{

ScopedOnDesktop::ScopedOnDesktop (juce::Component& c, juce::Rectangle<int> screenBounds)
    : component (c)
{
    component.setBounds (screenBounds);
    component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    component.setVisible (true);
}

ScopedOnDesktop::~ScopedOnDesktop()
{
    component.removeFromDesktop();
}

PeerMouse::PeerMouse (juce::Component& t) : target (t) {}

void PeerMouse::send (juce::Point<float> position, juce::ModifierKeys mods)
{
    auto* peer = target.getPeer();
    jassert (peer != nullptr);

    if (peer == nullptr)
        return;

    const auto inPeer = peer->getComponent().getLocalPoint (&target, position);
    // Each event is stamped 10 ms after the one before, counting from the time the PeerMouse was
    // made, so the peer always sees event times that strictly increase.
    time += 10;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void PeerMouse::moveTo (juce::Point<float> position)                           { send (position, {}); }
// A press first moves to the point with no buttons held, so the component there is entered before
// the button goes down.
void PeerMouse::press (juce::Point<float> position, juce::ModifierKeys button)  { send (position, {}); send (position, button); }
void PeerMouse::dragTo (juce::Point<float> position, juce::ModifierKeys button) { send (position, button); }
// A release is a no-button event at the point.
void PeerMouse::release (juce::Point<float> position)                           { send (position, {}); }

void PeerMouse::click (juce::Point<float> position)
{
    press (position);
    release (position);
}

ScopedRealPointerAt::ScopedRealPointerAt (juce::Point<int> screenPosition)
{
    juce::Desktop::setMousePosition (screenPosition);
}

ScopedRealPointerAt::~ScopedRealPointerAt()
{
    juce::Desktop::setMousePosition ({ 1500, 1000 });
}

bool coloursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance
        && std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

} // namespace yelt::test
