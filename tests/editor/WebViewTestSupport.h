#pragma once

#include "GuiTestSupport.h"
#include "LocalService.h"

#include "editor/web/LazyWebView.h"
#include "editor/web/LoginWebComponent.h"
#include "editor/web/QuillvaneWebComponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace yelt::test
{

/** A sign-up or reset view that also writes down every page that finished loading. */
class ObservedLoginView final : public LoginWebComponent
{
public:
    using LoginWebComponent::LoginWebComponent;

    void pageFinishedLoading (const juce::String& url) override
    {
        LoginWebComponent::pageFinishedLoading (url);
        finished.add (url);
    }

    juce::StringArray finished;
};

/** The result of a script run in a view, once it has come back. */
struct ScriptResult
{
    bool arrived = false;
    juce::var value;
    juce::String error;
};

/** Runs a script in the holder's view and waits (bounded) for its result. */
ScriptResult evaluate (LazyWebViewHolder& holder, const juce::String& script, int timeoutMs = 10000);

/** Clicks the page element with this id through the page's own click(), which goes through
    WebKit's navigation policy like a user's click.
*/
void clickElement (LazyWebViewHolder& holder, const juce::String& elementId);

/** Waits until the page in the holder's view has finished loading an address that starts with
    `prefix` and the document is complete.
*/
bool waitForPage (LazyWebViewHolder& holder, const juce::String& prefix, int timeoutMs = 20000);

/** Children of this process, by process id, that are a web view's browser process. */
juce::Array<int> webViewChildProcesses();

/** The web views' browser processes and every process below them (WebKit's network and web
    processes), by process id.
*/
juce::Array<int> webViewProcessTrees();

/** Children of this process, by process id, with this text in their command line. */
juce::Array<int> childProcessesWith (const juce::String& argument);

/** True while a process with this id exists and has not ended (a zombie counts as ended). */
bool processIsAlive (int pid);

/** A window on the test display holding the views of a test, with one local service that every
    test of the suite shares; the service is the site (websiteBaseUrl()) for the test.
*/
class WebViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;

    /** The site's address of a path ("/plugin/sign-up" gives "http://127.0.0.1:<port>/plugin/sign-up"). */
    static juce::String site (const juce::String& path = {});

    /** A holder in the window, filling it, shown or not. */
    template <typename View>
    LazyWebView<View>& addHolder (std::unique_ptr<LazyWebView<View>> holder, bool visible = true)
    {
        auto& h = *holder;
        h.setBounds (window.getLocalBounds());
        window.addChildComponent (h);
        h.setVisible (visible);
        holders.push_back (std::move (holder));
        return h;
    }

    static inline std::unique_ptr<LocalService> service;

    juce::Component window;
    std::optional<ScopedOnDesktop> onDesktop;
    std::vector<std::unique_ptr<juce::Component>> holders;
};

} // namespace yelt::test
