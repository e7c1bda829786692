#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>

namespace yelt
{

/** Holds a web view that is constructed only when first needed on screen.

    A web view starts a browser process when it is constructed (WebKitGTK on Linux: a few tenths of
    a second of the message thread and a few hundred MB), and JUCE's LV2 build step constructs the
    editor with no display at all. So the editor holds each of its views in one of these, under the view's own
    member name, and uses the holder as it would the view:

    - The view is constructed, from the factory given to the constructor, the first time the
      holder is showing (visible, inside visible parents, on a window). It then fills the holder,
      and lives until endView or the holder's destruction, shown or not: hiding the holder or its
      window ends nothing. Without a view the holder paints black.
    - endView: the view and its browser processes end from a posted message, since the caller may
      be the view's own callback (a page that closes itself). The next time the holder is showing
      the factory constructs a fresh view, which loads its start address; an address given by
      goToURL after endView is loaded after that.
    - goToURL: on the view when it exists; before that the address is remembered and loaded right
      after the view is constructed (the view's own start address, if any, starts loading first
      and is replaced by it).
    - refresh: on the view when it exists; before that it changes nothing, since the view will
      load its newest address when it is constructed anyway. A view whose start address is ""
      loads nothing until goToURL.
    - goBack: on the view when it exists; before that there is no history and nothing happens.
    - evaluateJavascript: on the view when it exists; before that nothing happens and the
      callback is not called (there is no page to run it in).
    - keyPressed: passed on to the view when it exists, else not used (false).
    - Visibility, bounds and z-order are the holder's own (setVisible, setBounds, toFront). On
      Linux a holder that stops showing detaches its view, whose native window JUCE would otherwise
      leave on screen, and attaches it again when it shows; the page stays loaded meanwhile.

    Message thread only. Use LazyWebView<View> for typed access to the view.
*/
class LazyWebViewHolder : public juce::Component
{
public:
    ~LazyWebViewHolder() override;

    void goToURL (const juce::String& url);
    void refresh();
    void goBack();
    void evaluateJavascript (const juce::String& script,
                             juce::WebBrowserComponent::EvaluationCallback callback = nullptr);

    /** Ends the view with its browser processes, from a posted message; see above. */
    void endView();

    /** The view, or nullptr while it has not been constructed. */
    juce::WebBrowserComponent* getBrowser() const noexcept { return view.get(); }
    bool hasView() const noexcept { return view != nullptr; }

    /** The address goToURL gave before the view existed, still waiting to be loaded. */
    const std::optional<juce::String>& getPendingAddress() const noexcept { return pendingAddress; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

protected:
    using Factory = std::function<std::unique_ptr<juce::WebBrowserComponent>()>;
    explicit LazyWebViewHolder (Factory);

private:
    /** Told when the holder, or any of its parents, is shown, hidden or moved to a window. */
    class ShowingWatcher final : public juce::ComponentMovementWatcher
    {
    public:
        explicit ShowingWatcher (LazyWebViewHolder& h) : ComponentMovementWatcher (&h), holder (h) {}

        using ComponentMovementWatcher::componentMovedOrResized;
        using ComponentMovementWatcher::componentVisibilityChanged;

        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override       { holder.createViewIfShowing(); }
        void componentVisibilityChanged() override { holder.createViewIfShowing(); }

    private:
        LazyWebViewHolder& holder;
    };

    void createViewIfShowing();
    void destroyEndedView();
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    Factory makeView;
    std::unique_ptr<juce::WebBrowserComponent> view;
    std::optional<juce::String> pendingAddress;
    // Message thread only: endView has posted the view's end, which has not run yet.
    bool viewEnding = false;
    ShowingWatcher showingWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LazyWebViewHolder)
};

/** A LazyWebViewHolder of one view class, whose factory builds that class. */
template <typename View>
class LazyWebView final : public LazyWebViewHolder
{
public:
    explicit LazyWebView (std::function<std::unique_ptr<View>()> factory)
        : LazyWebViewHolder ([f = std::move (factory)]() -> std::unique_ptr<juce::WebBrowserComponent> { return f(); })
    {
    }

    /** The view, or nullptr while it has not been constructed. */
    View* getView() const noexcept { return static_cast<View*> (getBrowser()); }
};

} // namespace yelt
