// JUCE's XEmbed host, the way JUCE's VST3 and LV2 plug-in hosts use it to show a plug-in's own
// window: the host window closes just after the plug-in's window resized itself.

// GoogleTest's names clash with Xlib's macros: it comes first.
#include <gtest/gtest.h>

// JUCE's own display connection is reached through its X11 layer, which this brings in.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "GuiTestSupport.h"
#include "support/TestSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>

namespace
{
using namespace yelt::test;

/** The plug-in's side: a window of its own on a display connection of its own, as a plug-in's
    toolkit makes it.
*/
class ForeignWindow
{
public:
    ForeignWindow() : display (XOpenDisplay (nullptr)) {}

    ~ForeignWindow()
    {
        if (display == nullptr)
            return;

        if (window != 0)
            XDestroyWindow (display, window);

        XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    /** A window inside `parent`, or a top-level one when `parent` is 0. */
    void create (::Window parent, int width, int height)
    {
        if (parent == 0)
            parent = DefaultRootWindow (display);

        window = XCreateSimpleWindow (display, parent, 0, 0, (unsigned int) width, (unsigned int) height, 0, 0, 0);
        XSync (display, False);
    }

    void resize (int width, int height)
    {
        XResizeWindow (display, window, (unsigned int) width, (unsigned int) height);
        XSync (display, False);
    }

    /** A press and release of the left button at a place in `topLevel`, as the X server reports
        a click there.
    */
    void clickAt (::Window topLevel, juce::Point<int> position)
    {
        for (const int type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.window = topLevel;
            event.xbutton.root = DefaultRootWindow (display);
            event.xbutton.time = CurrentTime;
            event.xbutton.x = position.x;
            event.xbutton.y = position.y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            XSendEvent (display, topLevel, False, NoEventMask, &event);
        }

        XSync (display, False);
    }

    /** The size and mapping as the X server has them. */
    juce::Rectangle<int> getSize() const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        return { attributes.width, attributes.height };
    }

    bool isViewable() const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    ::Window getWindow() const { return window; }

private:
    Display* display = nullptr;
    ::Window window = 0;
};

/** A host's window around the plug-in's view, with a strip on top that closes the view when it is
    pressed.
*/
class HostWindow final : public juce::Component
{
public:
    static constexpr int stripHeight = 20;

    void setView (std::unique_ptr<juce::XEmbedComponent> newView)
    {
        view = std::move (newView);
        addAndMakeVisible (*view);
        resized();
    }

    void resized() override
    {
        if (view != nullptr)
            view->setBounds (getLocalBounds().withTrimmedTop (stripHeight));
    }

    void mouseDown (const juce::MouseEvent&) override
    {
        if (view == nullptr)
            return;

        if (onClose)
            onClose();

        view.reset();
    }

    std::unique_ptr<juce::XEmbedComponent> view;
    std::function<void()> onClose;
};

struct EmbeddingForm
{
    const char* name;
    bool clientInitiated; // the LV2 host's form; the VST3 host's gives the plug-in a host window to fill
};

class XEmbedHost : public ::testing::TestWithParam<EmbeddingForm>
{
};

TEST_P (XEmbedHost, ClosesWhileTheEmbeddedWindowsResizeIsQueued)
{
    const juce::Rectangle<int> viewSize { 300, 200 }, pluginSize { 500, 320 };

    ForeignWindow plugin;
    ASSERT_TRUE (plugin.isOpen());

    HostWindow host;
    host.setBounds (40, 40, viewSize.getWidth(), viewSize.getHeight() + HostWindow::stripHeight);

    if (GetParam().clientInitiated)
    {
        plugin.create (0, viewSize.getWidth(), viewSize.getHeight());
        host.setView (std::make_unique<juce::XEmbedComponent> ((unsigned long) plugin.getWindow(), true, false));
    }
    else
    {
        host.setView (std::make_unique<juce::XEmbedComponent> (true, false));
    }

    host.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    host.setVisible (true);

    if (! GetParam().clientInitiated)
        plugin.create ((::Window) host.view->getHostWindowID(), viewSize.getWidth(), viewSize.getHeight());

    ASSERT_TRUE (runMessagesUntil ([&] { return plugin.isViewable() && plugin.getSize() == viewSize; }));
    runMessagesFor (100);

    // The host answers the plug-in's own resize with a step it runs later, from the message loop.
    // Syncing JUCE's own connection queues the resize's event there before the click is sent, so one
    // pass over the display's events handles both: the view is gone before the step runs.
    plugin.resize (pluginSize.getWidth(), pluginSize.getHeight());
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
    }

    std::optional<juce::Rectangle<int>> sizeAtClose;
    host.onClose = [&] { sizeAtClose = plugin.getSize(); };
    plugin.clickAt ((::Window) (juce::pointer_sized_uint) host.getPeer()->getNativeHandle(), { 10, HostWindow::stripHeight / 2 });

    ASSERT_TRUE (runMessagesUntil ([&] { return host.view == nullptr; }));
    ASSERT_TRUE (sizeAtClose.has_value());
    ASSERT_EQ (*sizeAtClose, pluginSize) << "the host's answer to the resize ran before the close";

    // The queued answer runs now, after its view is gone.
    runMessagesFor (100);

    // The plug-in's window, no longer embedded, keeps the size it chose.
    EXPECT_EQ (plugin.getSize(), pluginSize);
    host.removeFromDesktop();
}

INSTANTIATE_TEST_SUITE_P (Forms, XEmbedHost,
                          ::testing::Values (EmbeddingForm { "HostWindowForThePlugin", false },
                                             EmbeddingForm { "PluginWindowTakenIn", true }),
                          [] (const auto& form) { return std::string (form.param.name); });

} // namespace
