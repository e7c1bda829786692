#include "editor/web/LazyWebView.h"

namespace yelt
{

LazyWebViewHolder::LazyWebViewHolder (Factory factory)
    : makeView (std::move (factory))
{
    setOpaque (true);
}

LazyWebViewHolder::~LazyWebViewHolder() = default;

void LazyWebViewHolder::goToURL (const juce::String& url)
{
    // A view that is ending would take the address with it: the next view loads it instead.
    if (view != nullptr && ! viewEnding)
        view->goToURL (url);
    else
        pendingAddress = url;
}

void LazyWebViewHolder::refresh()
{
    if (view != nullptr)
        view->refresh();
}

void LazyWebViewHolder::goBack()
{
    if (view != nullptr)
        view->goBack();
}

void LazyWebViewHolder::evaluateJavascript (const juce::String& script,
                                            juce::WebBrowserComponent::EvaluationCallback callback)
{
    if (view != nullptr)
        view->evaluateJavascript (script, std::move (callback));
}

void LazyWebViewHolder::endView()
{
    if (view == nullptr || viewEnding)
        return;

    // Not now: the caller may be running inside the view's own callback.
    viewEnding = true;
    juce::MessageManager::callAsync ([safeHolder = juce::Component::SafePointer<LazyWebViewHolder> (this)]
    {
        if (auto* holder = safeHolder.getComponent())
            holder->destroyEndedView();
    });
}

void LazyWebViewHolder::destroyEndedView()
{
    viewEnding = false;

    // The view's destructor ends its browser process, and WebKit's processes go with that one.
    view.reset();

    // Shown again before this message ran: that showing gets a view of its own.
    createViewIfShowing();
}

void LazyWebViewHolder::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void LazyWebViewHolder::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

bool LazyWebViewHolder::keyPressed (const juce::KeyPress& key)
{
    return view != nullptr && view->keyPressed (key);
}

void LazyWebViewHolder::visibilityChanged()      { createViewIfShowing(); }
void LazyWebViewHolder::parentHierarchyChanged() { createViewIfShowing(); }

void LazyWebViewHolder::createViewIfShowing()
{
    const auto showing = isShowing();

    if (view == nullptr)
    {
        if (makeView == nullptr || ! showing)
            return;

        view = makeView();

        if (view == nullptr)
            return;

        view->setBounds (getLocalBounds());
        addAndMakeVisible (view.get());

        if (auto address = std::exchange (pendingAddress, std::nullopt))
            view->goToURL (*address);

        return;
    }

   #if JUCE_LINUX || JUCE_BSD
    // JUCE's Linux view keeps its native window on screen when the view or a parent is hidden: the
    // window leaves the screen only with the window it is embedded in. So a holder that stops
    // showing lets go of its view (the page stays loaded in the view's own process) and takes it
    // back when it shows again.
    if (showing && view->getParentComponent() != this && ! viewEnding)
    {
        view->setBounds (getLocalBounds());
        addAndMakeVisible (view.get());
    }
    else if (! showing && view->getParentComponent() == this)
    {
        removeChildComponent (view.get());
    }
   #endif
}

} // namespace yelt
