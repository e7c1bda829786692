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
    if (view != nullptr)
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
    if (view != nullptr || makeView == nullptr || ! isShowing())
        return;

    view = makeView();

    if (view == nullptr)
        return;

    view->setBounds (getLocalBounds());
    addAndMakeVisible (view.get());

    if (auto address = std::exchange (pendingAddress, std::nullopt))
        view->goToURL (*address);
}

} // namespace yelt
