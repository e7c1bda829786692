// The account's pages in the plug-in's own window, with real web views, against a local service:
// a voice picked in the library, credits bought from the credits label, the payment link over the
// service's outcomes, a page's "Buy credits" link reaching the system browser, and an account made
// on the sign-up page. Page links are clicked through the page itself, so they pass WebKit's
// navigation policy and the view's link handling as a user's click does.

#include "EditorHarness.h"
#include "FakeXdgOpen.h"
#include "WebViewTestSupport.h"

#include "editor/account/AccountFlow.h"

#include <algorithm>

namespace
{
using namespace yelt::test;
using juce::String;

juce::var settings (const String& paylink)
{
    return LocalService::object ({ { "paylink", paylink } });
}

/** A window restored from a session of a fresh account with 50 credits, polling at its own period. */
struct AccountWindow : RestoredSession
{
    explicit AccountWindow (int pollPeriodMs = yelt::AccountFlow::defaultPollPeriodMs)
        : pollPeriod (pollPeriodMs)
    {
    }

    /** A one-second take, so that a chosen voice enables Process. */
    void giveATake()
    {
        auto& p = harness.processor();
        p.recordBuffer.setSample (0, 0, 0.5f);
        p.recordBufferLen = 48000;
        p.setTakePositions (playingAt (0), playingAt (48000));
    }

    String site (const String& path) const { return service.getWebsiteUrl() + path; }

    yelt::AccountFlow::ScopedPollPeriod pollPeriod;
};

/** The library button, clicked as a user does; true once the browser shows. */
bool clickLibraryButton (AudioPluginAudioProcessorEditor& editor)
{
    PeerMouse (editor).click (centreOf (editor.libraryButton(), editor));
    return runMessagesUntil ([&] { return editor.webVoiceBrowser.isVisible(); }, 10000);
}

/** A window opened at its login form while the service could not be reached, then the service that
    answers from then on: the login pages' addresses are that service's.
*/
struct LoginFormOpenedOffline
{
    /** False when the window showed no login form. */
    bool openThenComeOnline()
    {
        std::optional<ScopedUnreachableService> offline (std::in_place);
        editor = &harness.open();
        waitForRequests();

        if (editor->loginComponent == nullptr)
            return false;

        offline.reset();
        service.emplace();
        service->useAsServiceBaseUrls();
        return true;
    }

    EditorHarness harness { { juce::AudioProcessor::wrapperType_VST3, false } };
    AudioPluginAudioProcessorEditor* editor = nullptr;
    std::optional<LocalService> service;
};

bool elementExists (yelt::LazyWebViewHolder& view, const String& id)
{
    return evaluate (view, "document.getElementById(" + juce::JSON::toString (id) + ") !== null").value == juce::var (true);
}

//==============================================================================
TEST (AccountWeb, AVoicePickedInTheLibraryIsTheProcessorsAndMarkedOnTheNextVisit)
{
    AccountWindow account;
    auto& editor = account.openAndSettle();
    auto& processor = account.harness.processor();

    ASSERT_TRUE (clickLibraryButton (editor));
    EXPECT_EQ (editor.libraryButton().getText(), "Hide Voice Library");
    EXPECT_FALSE (editor.visualizer.isVisible());
    ASSERT_TRUE (waitForPage (editor.webVoiceBrowser, account.site ("/library-v2?q=" + account.token)));

    // Without a take the choice is made but Process stays off.
    clickElement (editor.webVoiceBrowser, "select-my-voice");
    ASSERT_TRUE (runMessagesUntil ([&] { return processor.getVoiceChoice().voice == "My Voice"; }, 5000));
    EXPECT_EQ (processor.getVoiceChoice().cps, 2);
    EXPECT_EQ (editor.voiceLabel.getText(), "Voice: My Voice");
    EXPECT_FALSE (editor.processButton().isEnabled());

    // With one, the same choice enables it.
    account.giveATake();
    clickElement (editor.webVoiceBrowser, "select-neutral");
    ASSERT_TRUE (runMessagesUntil ([&] { return processor.getVoiceChoice().voice == "Neutral"; }, 5000));
    clickElement (editor.webVoiceBrowser, "select-my-voice");
    ASSERT_TRUE (runMessagesUntil ([&] { return processor.getVoiceChoice().voice == "My Voice"; }, 5000));
    EXPECT_TRUE (editor.processButton().isEnabled());
    EXPECT_TRUE (waitForPage (editor.webVoiceBrowser, account.site ("/library-v2"))); // the links navigate nowhere

    // The page's Close link hides the browser and brings the waveform back.
    clickElement (editor.webVoiceBrowser, "close");
    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor.webVoiceBrowser.isVisible(); }, 5000));
    EXPECT_EQ (editor.libraryButton().getText(), "Show Voice Library");
    EXPECT_TRUE (editor.visualizer.isVisible());

    // Reopened, the window's library page marks the chosen voice.
    account.harness.close();
    auto& reopened = account.openAndSettle();
    ASSERT_TRUE (clickLibraryButton (reopened));
    ASSERT_TRUE (waitForPage (reopened.webVoiceBrowser, account.site ("/library-v2?q=")));
    EXPECT_EQ (evaluate (reopened.webVoiceBrowser, "document.getElementById('voice-my-voice').classList.contains('selected')").value,
               juce::var (true));
    EXPECT_EQ (evaluate (reopened.webVoiceBrowser, "document.querySelectorAll('.selected').length").value, juce::var (1));
}

TEST (AccountWeb, CreditsBoughtOnThePaymentPageShowAtTheNextPoll)
{
    AccountWindow account (700);
    auto& editor = account.openAndSettle();
    ASSERT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");

    PeerMouse (editor).click (centreOf (editor.topPanel.creditsLink, editor));
    ASSERT_TRUE (runMessagesUntil ([&] { return editor.libraryButton().getText() == "Hide Payment Page"; }, 10000));
    EXPECT_TRUE (editor.webVoiceBrowser.isVisible());
    EXPECT_FALSE (editor.voiceLibraryLoaded);
    EXPECT_TRUE (editor.initialCheckPerformed);
    EXPECT_FALSE (editor.payLinkPageLoading);
    EXPECT_TRUE (editor.topPanel.creditsLink.isEnabled());
    ASSERT_TRUE (waitForPage (editor.webVoiceBrowser, account.site ("/pay?s=")));

    clickElement (editor.webVoiceBrowser, "buy-500");
    ASSERT_TRUE (runMessagesUntil ([&] { return elementExists (editor.webVoiceBrowser, "complete"); }, 10000));

    // "Back to the library": the browser hides and holds the library again, not the payment page.
    clickElement (editor.webVoiceBrowser, "close");
    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor.webVoiceBrowser.isVisible(); }, 5000));
    EXPECT_TRUE (editor.voiceLibraryLoaded);
    EXPECT_EQ (editor.libraryButton().getText(), "Show Voice Library");
    ASSERT_TRUE (clickLibraryButton (editor));
    EXPECT_EQ (editor.libraryButton().getText(), "Hide Voice Library");
    EXPECT_TRUE (waitForPage (editor.webVoiceBrowser, account.site ("/library-v2?q=" + account.token)));

    // The poll brings the new balance.
    EXPECT_TRUE (runMessagesUntil ([&] { return editor.topPanel.creditsLink.getButtonText() == "Credits: 550"; }, 5000));

    // As after an upload, whose own status line the closing request leaves alone.
    account.harness.processor().statusMessage = "Converted.";
    editor.doUpdateAccountInfo (false);
    waitForRequests();
    EXPECT_EQ (account.harness.processor().statusMessage, "Converted.");
}

TEST (AccountWeb, ThePaymentLinkOverTheServicesOutcomes)
{
    struct Row
    {
        const char* name;
        bool serviceReachable;
        const char* paylinkFault; // an error reply to the paylink request, when set
        const char* paylink;      // replaces the service's link, when set
        const char* status;
        bool shown;
        const char* libraryCaption;
    };

    const Row rows[] = {
        { "closed port", false, nullptr, nullptr, "No Internet Connection. Please try again.", false, "Retry Connection" },
        { "401", true, R"({"status":"error","message":"Invalid session."})", nullptr, "Error getting Paylink.", false, "Show Voice Library" },
        { "another http host", true, nullptr, "http://elsewhere.example/pay?s=1", "Invalid Paylink received.", false, "Show Voice Library" },
        { "capital scheme", true, nullptr, "HTTPS://elsewhere.example/pay?s=1", "Invalid Paylink received.", false, "Show Voice Library" },
        { "success", true, nullptr, nullptr, "", true, "Hide Payment Page" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        AccountWindow account;
        auto& editor = account.openAndSettle();
        account.giveATake();
        account.harness.processor().setVoiceChoice ("Neutral", 1);
        account.harness.processor().statusMessage = {};
        std::optional<ScopedUnreachableService> offline;

        if (! row.serviceReachable)
            offline.emplace();

        if (row.paylinkFault != nullptr)
            account.service.addFault (LocalService::object ({ { "path", "/api/user/paylink" } }),
                                      LocalService::object ({ { "kind", "reply" }, { "status", 401 },
                                                              { "content_type", "application/json" }, { "body", row.paylinkFault } }));

        if (row.paylink != nullptr)
            account.service.control ("/settings", settings (row.paylink));

        editor.getAndOpenPaylink();
        EXPECT_TRUE (editor.payLinkPageLoading);
        EXPECT_FALSE (editor.topPanel.creditsLink.isEnabled());
        EXPECT_FALSE (editor.topPanel.menuButton->isEnabled());
        EXPECT_FALSE (editor.processButton().isEnabled());
        waitForRequests();

        EXPECT_EQ (account.harness.processor().statusMessage, row.status);
        EXPECT_FALSE (editor.payLinkPageLoading);
        EXPECT_TRUE (editor.topPanel.creditsLink.isEnabled());
        EXPECT_TRUE (editor.topPanel.menuButton->isEnabled());
        EXPECT_EQ (editor.processButton().isEnabled(), row.shown);
        EXPECT_TRUE (editor.libraryButton().isEnabled());
        EXPECT_EQ (editor.libraryButton().getText(), row.libraryCaption);
        EXPECT_EQ (editor.webVoiceBrowser.isVisible(), row.shown);
        EXPECT_EQ (editor.voiceLibraryLoaded, ! row.shown);

        if (row.shown)
            EXPECT_TRUE (waitForPage (editor.webVoiceBrowser, account.site ("/pay?s=")));
    }
}

TEST (AccountWeb, ASecondClickDuringADelayedRequestAsksNothingMore)
{
    AccountWindow account;
    auto& editor = account.openAndSettle();
    account.service.addFault (LocalService::object ({ { "path", "/api/user/paylink" } }),
                              LocalService::object ({ { "kind", "delay" }, { "ms", 500 } }));
    const auto since = account.service.requestLog().size();

    editor.getAndOpenPaylink();
    editor.getAndOpenPaylink();
    PeerMouse (editor).click (centreOf (editor.topPanel.creditsLink, editor)); // disabled meanwhile
    waitForRequests();

    EXPECT_EQ (account.service.countRequests ("POST", "/api/user/paylink", since), 1);
    EXPECT_EQ (editor.libraryButton().getText(), "Hide Payment Page");
}

TEST (AccountWeb, APageFinishingWhileAPaymentLinkIsAskedForShowsTheBrowserOneMessageLater)
{
    AccountWindow account;
    auto& editor = account.openAndSettle();

    // A page that finishes with no request under way changes nothing.
    editor.onPageFinished ("about:blank");
    drainMessages();
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());

    // During one it shows the browser and gives the credits label back, after one message.
    editor.payLinkPageLoading = true;
    editor.topPanel.creditsLink.setEnabled (false);
    editor.onPageFinished ("about:blank");
    EXPECT_TRUE (editor.payLinkPageLoading);
    drainMessages();
    EXPECT_TRUE (editor.webVoiceBrowser.isVisible());
    EXPECT_TRUE (editor.topPanel.creditsLink.isEnabled());
    EXPECT_FALSE (editor.payLinkPageLoading);
}

TEST (AccountWeb, BuyCreditsInTheLibraryOpensTheDecodedAddressInTheSystemBrowser)
{
    FakeXdgOpen xdgOpen;
    AccountWindow account;
    auto& editor = account.openAndSettle();

    ASSERT_TRUE (clickLibraryButton (editor));
    ASSERT_TRUE (waitForPage (editor.webVoiceBrowser, account.site ("/library-v2?q=")));
    const auto href = evaluate (editor.webVoiceBrowser, "document.getElementById('buy').getAttribute('href')").value.toString();
    ASSERT_TRUE (href.startsWith ("yelt://payment/" + account.site ("/pay%3Fs%3D"))) << href;

    clickElement (editor.webVoiceBrowser, "buy");
    ASSERT_TRUE (runMessagesUntil ([&] { return xdgOpen.calls().size() == 1; }, 10000));
    EXPECT_EQ (xdgOpen.calls()[0], "1\n" + account.site ("/pay?s=") + href.fromLastOccurrenceOf ("%3D", false, false));
    EXPECT_TRUE (account.harness.processor().statusMessage.isEmpty());
    EXPECT_TRUE (editor.webVoiceBrowser.isVisible()); // nothing else in the window changes

    // A page's hostile address is refused with the invalid-link status and opens nothing.
    editor.webVoiceBrowser.evaluateJavascript ("location.href = 'yelt://payment/https://pay.example/%24(touch%20/tmp/yelt-pwned)';");
    ASSERT_TRUE (runMessagesUntil ([&] { return account.harness.processor().statusMessage == "Invalid Paylink received."; }, 5000));
    runMessagesFor (300);
    EXPECT_EQ (xdgOpen.calls().size(), 1);
}

TEST (AccountWeb, BackOnlineSignUpShowsThePageAndTheAccountMadeThereLogsIn)
{
    LoginFormOpenedOffline window;
    ASSERT_TRUE (window.openThenComeOnline());
    auto& editor = *window.editor;
    auto& service = *window.service;
    EXPECT_FALSE (editor.signUpPageLoaded);

    PeerMouse (editor).click (centreOf (editor.loginComponent->signUpLink, editor));
    ASSERT_TRUE (runMessagesUntil ([&] { return editor.signUpWebView.isVisible(); }, 10000));
    EXPECT_FALSE (editor.loginComponent->isVisible());
    ASSERT_TRUE (waitForPage (editor.signUpWebView, service.getWebsiteUrl() + "/plugin/sign-up?ref=plugin"));

    editor.signUpWebView.evaluateJavascript ("const f = document.getElementById('sign-up');"
                                             "f.username.value = 'newcomer'; f.email.value = 'newcomer@example.test';"
                                             "f.password.value = 'a-long-password'; f.password2.value = 'a-long-password';"
                                             "document.getElementById('submit').click();");
    ASSERT_TRUE (runMessagesUntil ([&] { return elementExists (editor.signUpWebView, "close")
                                                && ! elementExists (editor.signUpWebView, "sign-up"); }, 10000));
    clickElement (editor.signUpWebView, "close");
    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor.signUpWebView.isVisible(); }, 5000));
    ASSERT_TRUE (editor.loginComponent->isVisible());

    editor.loginComponent->usernameField.setText ("newcomer", true);
    editor.loginComponent->passwordField.setText ("a-long-password", true);
    PeerMouse (editor).click (centreOf (editor.loginComponent->loginButton, editor));
    ASSERT_TRUE (runMessagesUntil ([&] { return editor.loggedIn; }, 10000));
    waitForRequests();
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 120");
}

//==============================================================================
/** The login form's link to one of its pages, clicked as a user does; true once the page has loaded. */
bool openLoginPage (AudioPluginAudioProcessorEditor& editor, juce::Button& link, yelt::LazyWebViewHolder& page, const String& address)
{
    PeerMouse (editor).click (centreOf (link, editor));
    return runMessagesUntil ([&] { return page.isShowing(); }, 10000) && waitForPage (page, address);
}

bool anyAlive (const juce::Array<int>& processes)
{
    return std::any_of (processes.begin(), processes.end(), processIsAlive);
}

TEST (AccountWeb, AClosedSignUpOrResetPageEndsItsBrowserProcessesAndTheNextVisitLoadsItAfresh)
{
    LoginFormOpenedOffline window;
    ASSERT_TRUE (window.openThenComeOnline());
    auto& editor = *window.editor;
    auto& service = *window.service;

    struct Row
    {
        const char* name;
        bool signUp;
        const char* formPost; // sent first when set; the page that answers it has the way back
        const char* closeId;
    };

    const Row rows[] = {
        { "sign-up, its Close link", true, nullptr, "close" },
        { "sign-up again, window.close()", true, nullptr, "close-window" },
        { "reset, back to the plug-in after the form", false,
          "document.querySelector('[name=login]').value = 'nobody'; document.getElementById('submit').click(); 1", "close" },
        { "reset again, its Close link", false, nullptr, "close" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& page = row.signUp ? editor.signUpWebView : editor.resetPasswordWebView;
        auto& link = row.signUp ? editor.loginComponent->signUpLink : editor.loginComponent->forgotPasswordLink;
        const String path = row.signUp ? "/plugin/sign-up" : "/plugin/reset-password";
        const auto loads = service.countRequests ("GET", path);

        // Every visit loads the page in a view of its own.
        ASSERT_TRUE (openLoginPage (editor, link, page, service.getWebsiteUrl() + path));
        EXPECT_EQ (service.countRequests ("GET", path), loads + 1);
        const auto processes = webViewProcessTrees();
        ASSERT_GT (processes.size(), 1) << "the browser process and WebKit's below it";

        if (row.formPost != nullptr)
        {
            evaluate (page, row.formPost);
            ASSERT_TRUE (runMessagesUntil ([&] { return elementExists (page, "sent"); }, 10000));
        }

        clickElement (page, row.closeId);
        ASSERT_TRUE (runMessagesUntil ([&] { return ! page.isVisible() && editor.loginComponent->isShowing(); }, 10000));
        EXPECT_TRUE (runMessagesUntil ([&] { return ! page.hasView() && ! anyAlive (processes); }, 10000));
        EXPECT_TRUE (webViewProcessTrees().isEmpty());
    }
}

TEST (AccountWeb, AHiddenWindowKeepsItsSignUpPageAndItsBrowserProcesses)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    EditorHarness harness ({ juce::AudioProcessor::wrapperType_VST3, false });
    auto& editor = harness.open();
    waitForRequests();
    ASSERT_NE (editor.loginComponent, nullptr);

    ASSERT_TRUE (openLoginPage (editor, editor.loginComponent->signUpLink, editor.signUpWebView,
                                service.getWebsiteUrl() + "/plugin/sign-up"));
    evaluate (editor.signUpWebView, "document.querySelector('[name=username]').value = 'typed'; 1");
    const auto processes = webViewProcessTrees();
    ASSERT_GT (processes.size(), 1);

    // As a host hides the plug-in's window without closing it.
    editor.setVisible (false);
    runMessagesFor (1000);
    EXPECT_TRUE (editor.signUpWebView.hasView());

    for (auto pid : processes)
        EXPECT_TRUE (processIsAlive (pid)) << pid;

    editor.setVisible (true);
    ASSERT_TRUE (runMessagesUntil ([&] { return editor.signUpWebView.isShowing(); }, 5000));
    EXPECT_EQ (evaluate (editor.signUpWebView, "document.querySelector('[name=username]').value").value.toString(), "typed");
    EXPECT_EQ (service.countRequests ("GET", "/plugin/sign-up"), 1);
}

} // namespace
