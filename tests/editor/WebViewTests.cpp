// The web views for real: WebKitGTK views in a window on the test display, showing the pages of a
// local service that the tests start. Page links are clicked through the page's own click(),
// which goes through WebKit's navigation policy as a user's click does.

#include "WebViewTestSupport.h"
#include "support/TestSupport.h"

#include "editor/web/SystemBrowser.h"

#include <algorithm>

namespace
{
using namespace yelt;
using namespace yelt::test;

juce::String userAgentOf (const juce::var& logEntry) { return LocalService::headerOf (logEntry, "User-Agent"); }

juce::StringArray requestedPaths (const LocalService& service, const juce::String& method = "GET")
{
    juce::StringArray paths;

    for (const auto& entry : service.requestLog())
        if (entry["method"].toString() == method)
            paths.add (entry["path"].toString());

    return paths;
}

//==============================================================================
using LazyWebViewTest = WebViewTest;

TEST_F (LazyWebViewTest, StartsItsBrowserOnlyWhenFirstShownAndEndsItWithTheHolder)
{
    int viewsMade = 0;
    auto holder = std::make_unique<LazyWebView<ObservedLoginView>> ([&]
    {
        ++viewsMade;
        return std::make_unique<ObservedLoginView> (site ("/plugin/sign-up?ref=plugin"), nullptr, juce::File());
    });

    // Not on a window, then visible inside a hidden parent: nothing starts, and the calls that
    // need a page do nothing or wait for it.
    bool scriptAnswered = false;
    holder->evaluateJavascript ("1", [&] (auto) { scriptAnswered = true; });
    holder->goToURL (site ("/downloads"));
    holder->refresh();
    holder->goBack();

    juce::Component parent;
    parent.setBounds (window.getLocalBounds());
    parent.addAndMakeVisible (*holder);
    holder->setBounds (parent.getLocalBounds());
    window.addChildComponent (parent);
    runMessagesFor (100);

    EXPECT_EQ (viewsMade, 0);
    EXPECT_TRUE (webViewChildProcesses().isEmpty());
    EXPECT_EQ (holder->getPendingAddress(), std::optional<juce::String> (site ("/downloads")));

    // Shown: one browser process; the start page loads, then the address given before.
    parent.setVisible (true);
    EXPECT_EQ (viewsMade, 1);
    ASSERT_EQ (webViewChildProcesses().size(), 1);
    const auto browserProcess = webViewChildProcesses()[0];

    ASSERT_TRUE (waitForPage (*holder, site ("/downloads")));
    EXPECT_FALSE (scriptAnswered);
    EXPECT_TRUE (requestedPaths (*service).contains ("/downloads"));

    // The site knows the plug-in's views by their user agent.
    for (const auto& entry : service->requestLog())
        EXPECT_TRUE (userAgentOf (entry).contains ("YELT 1.2.8")) << userAgentOf (entry);

    // Hidden and shown again, it keeps its one view and page.
    parent.setVisible (false);
    parent.setVisible (true);
    EXPECT_EQ (viewsMade, 1);
    EXPECT_EQ (evaluate (*holder, "location.href").value.toString(), site ("/downloads"));

    holder.reset();
    EXPECT_TRUE (webViewChildProcesses().isEmpty());
    EXPECT_FALSE (processIsAlive (browserProcess));
}

//==============================================================================
/** A sign-up view over a stand-in for the login form, closed as the editor closes it. */
class LoginWebViewTest : public WebViewTest
{
protected:
    void SetUp() override
    {
        WebViewTest::SetUp();

        form.setBounds (window.getLocalBounds());
        window.addChildComponent (form);

        signUp = &addHolder (std::make_unique<LazyWebView<ObservedLoginView>> ([this]
        {
            return std::make_unique<ObservedLoginView> (site ("/plugin/sign-up?ref=plugin&t=VST3&h=Host%20(VST3)"),
                                                        [this] { close(); },
                                                        juce::File());
        }));
    }

    /** The view's onClose: the page goes and the form comes back; with endViewOnClose the view
        is ended too, from inside its own callback, as the editor ends it.
    */
    void close()
    {
        ++closes;
        signUp->setVisible (false);
        form.setVisible (true);

        if (endViewOnClose)
        {
            signUp->endView();
            viewOutlivedItsEndInItsCallback = signUp->hasView();
        }
    }

    /** Shows the page over the form, as the login form's sign-up link does. */
    void showPage()
    {
        form.setVisible (false);
        signUp->setVisible (true);
        signUp->toFront (false);
    }

    /** Waits a bounded while for the view to be closed; false when it was not. */
    bool closedWithin (int milliseconds)
    {
        return runMessagesUntil ([this] { return closes > 0; }, milliseconds)
            && form.isVisible() && ! signUp->isVisible();
    }

    juce::Component form;
    LazyWebView<ObservedLoginView>* signUp = nullptr;
    int closes = 0;
    bool endViewOnClose = false, viewOutlivedItsEndInItsCallback = false;
};

bool anyAlive (const juce::Array<int>& processes)
{
    return std::any_of (processes.begin(), processes.end(), processIsAlive);
}

TEST_F (LoginWebViewTest, EndedByItsOwnCloseItsProcessesGoAfterTheCallbackAndTheNextShowLoadsAFreshPage)
{
    endViewOnClose = true;
    ASSERT_TRUE (waitForPage (*signUp, site ("/plugin/sign-up")));
    const auto firstProcesses = webViewProcessTrees();
    ASSERT_GT (firstProcesses.size(), 1) << "the browser process and WebKit's below it";

    // A typed entry tells the page that comes back from the one closed.
    evaluate (*signUp, "document.querySelector('[name=username]').value = 'typed'; 1");
    clickElement (*signUp, "close");
    ASSERT_TRUE (closedWithin (10000));
    EXPECT_TRUE (viewOutlivedItsEndInItsCallback);

    EXPECT_TRUE (runMessagesUntil ([this] { return ! signUp->hasView(); }, 5000));
    EXPECT_TRUE (runMessagesUntil ([&] { return ! anyAlive (firstProcesses); }, 10000));
    EXPECT_TRUE (webViewProcessTrees().isEmpty());

    // Shown again: a view of its own loads the start address afresh.
    showPage();
    ASSERT_TRUE (signUp->hasView());
    const auto browserProcesses = webViewChildProcesses();
    ASSERT_EQ (browserProcesses.size(), 1);
    EXPECT_FALSE (firstProcesses.contains (browserProcesses[0]));
    ASSERT_TRUE (waitForPage (*signUp, site ("/plugin/sign-up")));
    EXPECT_EQ (evaluate (*signUp, "document.querySelector('[name=username]').value").value.toString(), "");
    EXPECT_EQ (service->countRequests ("GET", "/plugin/sign-up"), 2);

    // An address given while the view is ending is the next view's.
    signUp->endView();
    signUp->goToURL (site ("/downloads"));
    ASSERT_TRUE (runMessagesUntil ([&] { return ! processIsAlive (browserProcesses[0]); }, 10000));
    EXPECT_TRUE (signUp->hasView());
    EXPECT_TRUE (waitForPage (*signUp, site ("/downloads")));
}

TEST_F (LoginWebViewTest, CloseLinkAndWindowCloseBringTheFormBackFreshAndAfterAFormPost)
{
    ASSERT_TRUE (waitForPage (*signUp, site ("/plugin/sign-up")));

    clickElement (*signUp, "close");
    EXPECT_TRUE (closedWithin (10000));

    closes = 0;
    showPage();
    clickElement (*signUp, "close-window");
    EXPECT_TRUE (closedWithin (10000)) << "window.close() on a fresh page";

    // The form posted with a refused entry comes back with both ways to close.
    closes = 0;
    showPage();
    evaluate (*signUp, "document.querySelector('[name=username]').value = 'x'; document.getElementById('submit').click(); 1");
    ASSERT_TRUE (runMessagesUntil ([this] { return requestedPaths (*service, "POST").contains ("/plugin/sign-up"); }, 10000));
    ASSERT_TRUE (waitForPage (*signUp, site ("/plugin/sign-up")));
    ASSERT_TRUE (evaluate (*signUp, "document.getElementById('message').textContent").value.toString().contains ("3 to 32"));

    clickElement (*signUp, "close-window");
    EXPECT_TRUE (closedWithin (10000)) << "window.close() after a form post";

    closes = 0;
    showPage();
    clickElement (*signUp, "close");
    EXPECT_TRUE (closedWithin (10000)) << "Close link after a form post";
}

TEST_F (LoginWebViewTest, OtherLinksAndForeignPagesCloseNothing)
{
    ASSERT_TRUE (waitForPage (*signUp, site ("/plugin/sign-up")));

    // Another link to the plug-in is cancelled and leaves the page; the same page from another
    // origin cannot close the view by its link.
    evaluate (*signUp, "location.href = 'yelt://selectvoice/Neutral?cps=1'; 1");

    LocalService other;
    ASSERT_TRUE (other.isRunning());
    signUp->goToURL (other.getWebsiteUrl() + "/plugin/sign-up");
    ASSERT_TRUE (waitForPage (*signUp, other.getWebsiteUrl() + "/plugin/sign-up"));
    clickElement (*signUp, "close");

    // Back on the site, its own link closes the view: so by then the foreign click was decided.
    signUp->goToURL (site ("/plugin/reset-password"));
    ASSERT_TRUE (waitForPage (*signUp, site ("/plugin/reset-password")));
    clickElement (*signUp, "close");
    EXPECT_TRUE (closedWithin (10000));
    EXPECT_EQ (closes, 1);
}

//==============================================================================
/** A voice-library view with handlers that write down what they were asked, and a system
    browser that does the same.
*/
class VoiceLibraryViewTest : public WebViewTest
{
protected:
    void SetUp() override
    {
        WebViewTest::SetUp();

        library = &addHolder (std::make_unique<LazyWebView<QuillvaneWebComponent>> ([this]
        {
            return std::make_unique<QuillvaneWebComponent> (
                "about:blank",
                [this] (juce::String voice, int cps) { calls.add ("voice " + voice + " " + juce::String (cps)); },
                [this] (juce::String link) { calls.add ("payment " + link); },
                [this] { calls.add ("chosen"); },
                [this] { calls.add ("close"); },
                [this] (juce::String url) { finished.add (url); },
                juce::File());
        }));
    }

    juce::String libraryUrl (const LocalService& from, const juce::String& user)
    {
        const auto token = from.createUser (user, user + "@example.test", "password-1", 100);
        return from.getWebsiteUrl() + "/library-v2?q=" + token + "&c=" + juce::Base64::toBase64 ("Host (VST3)") + "&v=";
    }

    /** Clicks, then waits for as many calls as `expected` names; returns what they read. */
    juce::String clickAndWait (const juce::String& elementId, const juce::String& expected)
    {
        const auto count = juce::StringArray::fromTokens (expected, ";", "").size();
        calls.clear();
        clickElement (*library, elementId);
        runMessagesUntil ([&] { return calls.size() >= count; }, 10000);
        return calls.joinIntoString ("; ");
    }

    LazyWebView<QuillvaneWebComponent>* library = nullptr;
    juce::StringArray calls, finished;
    SystemBrowser::ScopedOpener browser { [this] (const juce::String& address) { calls.add ("browser " + address); } };
};

TEST_F (VoiceLibraryViewTest, StartsBlankAndItsLinksReachTheHandlersWhileThePageStays)
{
    ASSERT_TRUE (waitForPage (*library, "about:blank"));
    EXPECT_TRUE (service->requestLog().isEmpty());

    service->control ("/settings", LocalService::object ({ { "latest_version", "9.0.0" } }));
    const auto url = libraryUrl (*service, "alice");
    library->goToURL (url);
    ASSERT_TRUE (waitForPage (*library, url));
    EXPECT_TRUE (finished.contains (url));

    EXPECT_EQ (clickAndWait ("select-my-voice", "voice My%20Voice 2; chosen"), "voice My%20Voice 2; chosen");
    EXPECT_EQ (clickAndWait ("select-neutral", "voice Neutral 1; chosen"), "voice Neutral 1; chosen");
    EXPECT_EQ (clickAndWait ("close", "close"), "close");
    EXPECT_EQ (clickAndWait ("update", "browser " + site ("/downloads")), "browser " + site ("/downloads"));

    const auto payment = clickAndWait ("buy", "payment");
    EXPECT_TRUE (payment.startsWith ("payment " + site ("/pay%3Fs%3D"))) << payment;

    // Every link was cancelled: the page is the one loaded, fetched once.
    EXPECT_EQ (evaluate (*library, "location.href").value.toString(), url);
    EXPECT_EQ (requestedPaths (*service).joinIntoString (" "), "/library-v2");
}

TEST_F (VoiceLibraryViewTest, TheSamePageFromAnotherOriginDrivesNothing)
{
    LocalService other;
    ASSERT_TRUE (other.isRunning());
    const auto foreign = libraryUrl (other, "mallory");
    library->goToURL (foreign);
    ASSERT_TRUE (waitForPage (*library, foreign));

    for (auto* id : { "select-neutral", "buy", "close" })
        clickElement (*library, id);

    // The site's own page then drives the view; every earlier click was decided before.
    const auto own = libraryUrl (*service, "alice");
    library->goToURL (own);
    ASSERT_TRUE (waitForPage (*library, own));
    clickElement (*library, "close");
    runMessagesUntil ([this] { return calls.contains ("close"); }, 10000);
    EXPECT_EQ (calls.joinIntoString ("; "), "close");
}

TEST_F (VoiceLibraryViewTest, ThePauseScriptRunsInTheLibraryPage)
{
    const auto url = libraryUrl (*service, "alice");
    library->goToURL (url);
    ASSERT_TRUE (waitForPage (*library, url));

    // As the processor sends it when the host starts playing: no result is asked for.
    library->evaluateJavascript ("if (pauseIfPlaying) pauseIfPlaying();");
    library->evaluateJavascript ("if (pauseIfPlaying) pauseIfPlaying();");

    EXPECT_EQ ((int) evaluate (*library, "window.__yeltPauseCount").value, 2);
}

TEST_F (VoiceLibraryViewTest, ANewAddressWinsOverASlowPage)
{
    service->addFault (LocalService::object ({ { "method", "GET" }, { "path", "/plugin/reset-password" } }),
                       LocalService::object ({ { "kind", "delay" }, { "ms", 1500 } }));
    ASSERT_TRUE (waitForPage (*library, "about:blank"));

    library->goToURL (site ("/plugin/reset-password"));
    ASSERT_TRUE (runMessagesUntil ([this] { return requestedPaths (*service).contains ("/plugin/reset-password"); }, 10000));
    library->goToURL (site ("/downloads"));
    ASSERT_TRUE (waitForPage (*library, site ("/downloads")));

    // Past the slow reply, the second page is still the one shown.
    ASSERT_TRUE (runMessagesUntil ([this]
    {
        const auto log = service->requestLog();
        return ! log.isEmpty() && ! log.getFirst()["reply_status"].isVoid();
    }, 10000));
    runMessagesFor (500);

    EXPECT_EQ (evaluate (*library, "location.href").value.toString(), site ("/downloads"));
    EXPECT_TRUE (evaluate (*library, "document.body.innerText").value.toString().contains ("Downloads"));
}

// Guards scripts/juce-patches/linux-web-view-08-failed-load-shows-no-webkit-error-page.patch.
TEST_F (VoiceLibraryViewTest, ARefusedPortShowsNoErrorText)
{
    ASSERT_TRUE (waitForPage (*library, "about:blank"));

    const auto refused = "http://127.0.0.1:" + juce::String (LocalService::findClosedPort()) + "/library-v2";
    library->goToURL (refused);
    runMessagesUntil ([this] { return finished.size() > 1; }, 10000);
    runMessagesFor (500);

    const auto href = evaluate (*library, "location.href").value.toString();
    EXPECT_FALSE (href.startsWith ("data:")) << href;
    EXPECT_EQ (evaluate (*library, "document.body ? document.body.innerText.trim() : ''").value.toString(), "");
}

} // namespace
