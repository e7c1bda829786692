// The account flows of the window against the local service: a login typed into the form, saved,
// restored on reopening and forgotten on Log Out; the credits poll over the service's fault modes;
// replies that arrive too late for the session that asked; an offline start.

#include "EditorHarness.h"
#include "LocalService.h"

#include "editor/account/AccountInfoSequence.h"

#include <sys/stat.h>

#include <map>
#include <string>

namespace
{
using namespace yelt::test;
using yelt::AccountInfoSequence;
using juce::String;

const String userName = RestoredSession::username, password = RestoredSession::password;

juce::File sessionFile() { return AccountFiles::appDataFile (AccountFiles::sessionFileName); }

int infoRequestsSince (const LocalService& service, int since) { return service.countRequests ("POST", "/api/info", since); }

int logLength (const LocalService& service) { return service.requestLog().size(); }

/** Types into a field through the window's peer, key by key, as a keyboard would. */
void typeInto (juce::TextEditor& field, const String& text)
{
    PeerMouse (*field.getTopLevelComponent()).click (centreOf (field, *field.getTopLevelComponent()));
    ASSERT_TRUE (runMessagesUntil ([&] { return field.hasKeyboardFocus (false); }, 3000));

    for (auto c : text)
        pressKey (field, juce::KeyPress ((int) c, {}, c));
}

juce::var delay (int ms) { return LocalService::object ({ { "kind", "delay" }, { "ms", ms } }); }

juce::var reply (int status, const String& body)
{
    return LocalService::object ({ { "kind", "reply" }, { "status", status }, { "content_type", "application/json" }, { "body", body } });
}

juce::var infoPath() { return LocalService::object ({ { "path", "/api/info" } }); }

/** Every file and folder under `root` (hidden ones too), with each file's bytes and time stamp. */
std::map<std::string, std::string> treeOf (const juce::File& root)
{
    std::map<std::string, std::string> tree;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        tree[file.getRelativePathFrom (root).toStdString()] =
            entry.isDirectory() ? std::string ("(folder)")
                                : (file.loadFileAsString() + " @" + String (file.getLastModificationTime().toMilliseconds())).toStdString();
    }

    return tree;
}

//==============================================================================
TEST (AccountInfoSequence, OnlyTheNewestReplyOfTheLoggedInSessionCounts)
{
    AccountInfoSequence s;

    // Nobody logged in: a reply never counts.
    const auto beforeLogin = s.nextRequest();
    s.startSession();
    EXPECT_FALSE (s.replyCounts (beforeLogin));

    // In order, each counts; the same reply twice does not.
    const auto first = s.nextRequest();
    const auto second = s.nextRequest();
    EXPECT_TRUE (s.replyCounts (first));
    EXPECT_TRUE (s.replyCounts (second));
    EXPECT_FALSE (s.replyCounts (second));

    // Out of order: the older reply comes after a newer one has counted.
    const auto older = s.nextRequest();
    const auto newer = s.nextRequest();
    EXPECT_TRUE (s.replyCounts (newer));
    EXPECT_FALSE (s.replyCounts (older));

    // Log Out with a request in flight, then a new login: the old session's reply is stale in both.
    const auto inFlight = s.nextRequest();
    s.endSession();
    EXPECT_FALSE (s.replyCounts (inFlight));
    const auto whileLoggedOut = s.nextRequest();
    s.startSession();
    EXPECT_FALSE (s.replyCounts (inFlight));
    EXPECT_FALSE (s.replyCounts (whileLoggedOut));

    // An older request of the new session still counts while nothing newer has.
    const auto a = s.nextRequest();
    const auto b = s.nextRequest();
    EXPECT_TRUE (s.replyCounts (a));
    EXPECT_TRUE (s.replyCounts (b));
}

//==============================================================================
TEST (AccountFlow, ALoginIsSavedRestoredOnReopeningAndForgottenOnLogOut)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    service.createUser (userName, "demo@example.test", password, 50);

    EditorHarness harness ({ juce::AudioProcessor::wrapperType_VST3, false });
    String token;

    {
        auto& editor = harness.open();
        ASSERT_NE (editor.loginComponent, nullptr);
        EXPECT_FALSE (editor.isTimerRunning());

        typeInto (editor.loginComponent->usernameField, userName);
        typeInto (editor.loginComponent->passwordField, password);
        PeerMouse (editor).click (centreOf (editor.loginComponent->loginButton, editor));
        ASSERT_TRUE (runMessagesUntil ([&] { return editor.loggedIn; }, 10000));
        waitForRequests();

        EXPECT_EQ (editor.loginComponent, nullptr);
        token = editor.accessToken;
        EXPECT_FALSE (token.isEmpty());
        EXPECT_EQ (harness.processor().accessToken, token);
        EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");
        EXPECT_TRUE (editor.isTimerRunning());

        // The library waits, hidden, for the first press of the library button.
        EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
        ASSERT_TRUE (editor.webVoiceBrowser.getPendingAddress().has_value());
        EXPECT_TRUE (editor.webVoiceBrowser.getPendingAddress()->startsWith (service.getWebsiteUrl() + "/library-v2?q=" + token));

        const auto saved = AccountFiles::readSessionFile();
        EXPECT_EQ (saved.username, userName);
        EXPECT_EQ (saved.accessToken, token);
        struct stat info {};
        ASSERT_EQ (::stat (sessionFile().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);

        // A second success while logged in changes nothing: no file write, no new page.
        const auto written = sessionFile().getLastModificationTime();
        const auto page = editor.webVoiceBrowser.getPendingAddress();
        juce::Thread::sleep (20);
        editor.onLoginSuccess ("someone", "another-token", "uid", {});
        EXPECT_EQ (editor.username, userName);
        EXPECT_EQ (sessionFile().getLastModificationTime(), written);
        EXPECT_EQ (AccountFiles::readSessionFile().accessToken, token);
        EXPECT_EQ (editor.webVoiceBrowser.getPendingAddress(), page);
    }

    // Reopened: logged in from the file, no form, the credits asked for and shown.
    harness.close();
    harness.processor().credits = 0;
    const auto since = logLength (service);
    auto& editor = harness.open();
    EXPECT_TRUE (editor.loggedIn);
    EXPECT_EQ (editor.loginComponent, nullptr);
    waitForRequests();
    EXPECT_GE (infoRequestsSince (service, since), 1);
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");

    // Log Out through the menu's item: the file goes, the credits go, the form comes back over
    // the rest; the caption under the form and the processor's token stay.
    editor.topPanel.dropdownMenuResult (TopPanel::logOutItemId);
    EXPECT_FALSE (editor.loggedIn);
    EXPECT_FALSE (sessionFile().exists());
    EXPECT_EQ (harness.processor().credits.load(), 0u);
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");
    EXPECT_EQ (harness.processor().accessToken, token);
    EXPECT_TRUE (editor.username.isEmpty() && editor.accessToken.isEmpty());
    EXPECT_FALSE (editor.isTimerRunning());
    ASSERT_NE (editor.loginComponent, nullptr);
    EXPECT_TRUE (editor.loginComponent->isShowing());

    // Reopened after Log Out: the form.
    harness.close();
    EXPECT_NE (harness.open().loginComponent, nullptr);
}

TEST (AccountFlow, AWindowNotYetShownSendsNothingAndWritesNothing)
{
    RestoredSession session;

    // The positive control: the window with this session, shown, asks the service at once. However
    // long that takes, the windows below that are not shown are given longer.
    const auto openedAt = juce::Time::getMillisecondCounterHiRes();
    session.harness.open();
    ASSERT_TRUE (runMessagesUntil ([&] { return logLength (session.service) > 0; }));
    const auto firstRequestMs = juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - openedAt);
    session.harness.close();
    waitForRequests();

    enum class Shape { alone, insideAHiddenWindow, closedBeforeItsStartRan };

    for (const auto shape : { Shape::alone, Shape::insideAHiddenWindow, Shape::closedBeforeItsStartRan })
    {
        SCOPED_TRACE (shape == Shape::alone ? "constructed only (JUCE's LV2 build step)"
                      : shape == Shape::insideAHiddenWindow ? "inside a window on the display that is not shown yet"
                                                            : "shown and closed before its first-show message ran");

        // A home of its own, with the same saved session.
        ScopedTemporaryHome home;
        EditorHarness::writeSession (RestoredSession::username, session.token);
        const auto homeBefore = treeOf (home.getHome());
        const auto requestsBefore = logLength (session.service);

        std::unique_ptr<AudioPluginAudioProcessorEditor> window (dynamic_cast<AudioPluginAudioProcessorEditor*> (session.harness.processor().createEditor()));
        ASSERT_NE (window, nullptr);

        // As the Standalone and JUCE's LV2 UI wrapper hold it: a child of a window of their own.
        juce::Component host;
        host.setBounds (window->getBounds().withPosition (20, 20));

        if (shape == Shape::insideAHiddenWindow)
        {
            host.addAndMakeVisible (*window);
            host.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            ASSERT_NE (window->getPeer(), nullptr);
        }
        else if (shape == Shape::closedBeforeItsStartRan)
        {
            window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window->setVisible (true);
            window.reset();
        }

        runMessagesFor (juce::jmax (300, 3 * firstRequestMs));

        EXPECT_EQ (logLength (session.service), requestsBefore);
        EXPECT_EQ (treeOf (home.getHome()), homeBefore);

        if (window == nullptr)
            continue;

        // Logged out without a form until then.
        EXPECT_FALSE (window->hasStartedOnFirstShow());
        EXPECT_FALSE (window->loggedIn);
        EXPECT_EQ (window->loginComponent, nullptr);

        if (shape == Shape::insideAHiddenWindow)
        {
            // Shown through its parent alone: the session is restored from a posted message, not
            // inside JUCE's visibility callback.
            host.setVisible (true);
            EXPECT_FALSE (window->hasStartedOnFirstShow());
            ASSERT_TRUE (runMessagesUntil ([&] { return logLength (session.service) > requestsBefore; }));
            EXPECT_TRUE (window->loggedIn);
            waitForRequests();

            // Once: hidden and shown again, it starts nothing more.
            const auto requestsAfterStart = logLength (session.service);
            host.setVisible (false);
            drainMessages();
            host.setVisible (true);
            runMessagesFor (juce::jmax (300, 3 * firstRequestMs));
            waitForRequests();
            EXPECT_EQ (logLength (session.service), requestsAfterStart);

            host.removeChildComponent (window.get());
        }

        window.reset();
        drainMessages();
    }
}

TEST (AccountFlow, ThePollOverTheServicesReplies)
{
    struct Row
    {
        const char* name;
        juce::var fault;              // for the next info request; void: a plain reply
        const char* statusBefore;
        bool staysLoggedIn;
        const char* caption;
        const char* statusAfter;
    };

    const Row rows[] = {
        { "balance", {}, "an old status", true, "Credits: 50", "" },
        { "refusal", reply (401, R"({"status":"error","message":"Invalid session."})"), "an old status", false, "Credits: 50", "an old status" },
        { "no reply", LocalService::object ({ { "kind", "close" } }), "an old status", true, "Updating...", "an old status" },
        { "balance 0", reply (200, R"({"status":"success","balance":0,"available_models":["Neutral"]})"), "an old status", true, "Credits: 0", "an old status" },
        { "processing", reply (200, R"({"status":"success","balance":80,"available_models":["Neutral"]})"), "Processing...", true, "Credits: 80", "Processing..." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        RestoredSession session;
        auto& editor = session.openAndSettle();
        auto& processor = session.harness.processor();
        ASSERT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");

        if (! row.fault.isVoid())
            session.service.addFault (infoPath(), row.fault);

        processor.statusMessage = row.statusBefore;
        editor.timerCallback();
        waitForRequests();

        EXPECT_EQ (editor.loggedIn, row.staysLoggedIn);
        EXPECT_EQ (editor.loginComponent != nullptr, ! row.staysLoggedIn);
        EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), row.caption);
        EXPECT_EQ (processor.statusMessage, row.statusAfter);
        EXPECT_TRUE (sessionFile().existsAsFile()); // a refusal keeps the session for the next window
        EXPECT_TRUE (editor.isTimerRunning());

        // Logged out, the still running poll asks nothing.
        if (! row.staysLoggedIn)
        {
            const auto since = logLength (session.service);
            editor.timerCallback();
            waitForRequests();
            EXPECT_EQ (infoRequestsSince (session.service, since), 0);
        }
    }
}

TEST (AccountFlow, RepliesTooLateForTheSessionThatAskedChangeNothing)
{
    {
        SCOPED_TRACE ("Log Out while a balance is on its way");
        RestoredSession session;
        auto& editor = session.openAndSettle();
        session.service.addFault (infoPath(), delay (400));
        editor.timerCallback();
        editor.logout();
        auto* form = editor.loginComponent.get();
        waitForRequests();

        EXPECT_EQ (session.harness.processor().credits.load(), 0u);
        EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");
        EXPECT_EQ (editor.loginComponent.get(), form);
    }

    {
        SCOPED_TRACE ("Log Out while refusals are on their way");
        RestoredSession session;
        EditorHarness::writeSession (userName, "a token the service never issued");
        session.service.addFault (infoPath(), delay (400), 10);
        auto& editor = session.harness.open();
        ASSERT_TRUE (editor.loggedIn);
        editor.logout();
        auto* form = editor.loginComponent.get();
        waitForRequests();

        EXPECT_EQ (editor.loginComponent.get(), form);
        EXPECT_FALSE (editor.loggedIn);
    }

    {
        SCOPED_TRACE ("a refusal sent before a new login arrives after it");
        RestoredSession session;
        EditorHarness::writeSession (userName, "a token the service never issued");
        session.service.addFault (infoPath(), delay (400), 10);
        auto& editor = session.harness.open();
        editor.logout();
        editor.onLoginSuccess (userName, session.token, "uid", {});
        waitForRequests();

        EXPECT_TRUE (editor.loggedIn);
        EXPECT_EQ (editor.loginComponent, nullptr);
        EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");
        EXPECT_EQ (session.harness.processor().credits.load(), 50u);
    }

    {
        SCOPED_TRACE ("overlapping polls answered out of order");
        RestoredSession session;
        auto& editor = session.openAndSettle();
        session.service.addFault (infoPath(), delay (500));
        session.service.addFault (infoPath(), reply (200, R"({"status":"success","balance":999,"available_models":["Neutral"]})"));

        // The second poll leaves only once the service has the first, so the faults meet them in order.
        const auto since = logLength (session.service);
        editor.timerCallback();
        ASSERT_TRUE (runMessagesUntil ([&] { return infoRequestsSince (session.service, since) == 1; }, 5000));
        editor.timerCallback();
        waitForRequests();

        EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 999");
        EXPECT_EQ (session.harness.processor().credits.load(), 999u);
    }
}

TEST (AccountFlow, AConnectivityCheckAnsweredAfterLogOutLoadsNoLibraryAndPollsNothing)
{
    // The processor keeps its token after Log Out; a late check must not hand it to the library.
    for (const bool logOutFirst : { false, true })
    {
        SCOPED_TRACE (logOutFirst ? "Log Out while the window's check is on its way" : "the check answered while logged in");
        RestoredSession session;
        session.service.addFault (LocalService::object ({ { "path", "/api" } }), delay (400), 2);
        auto& editor = session.harness.open();
        ASSERT_TRUE (editor.loggedIn);

        if (logOutFirst)
            editor.logout();

        waitForRequests();

        // The window's own poll at opening, and one more after a check that loaded the library.
        EXPECT_EQ (infoRequestsSince (session.service, 0), logOutFirst ? 1 : 2);
        EXPECT_EQ (editor.isVoiceLibraryLoaded(), ! logOutFirst);
        const auto& page = editor.webVoiceBrowser.getPendingAddress();
        EXPECT_EQ (page.has_value() && page->contains ("q=" + session.token), ! logOutFirst);
        EXPECT_EQ (editor.loginComponent != nullptr, logOutFirst);
    }
}

TEST (AccountFlow, OfflineWithASessionTheWindowIsLoggedInAndOffersARetry)
{
    EditorHarness harness; // a saved session, and nothing answers
    auto& editor = harness.open();
    waitForRequests();

    EXPECT_TRUE (editor.loggedIn);
    EXPECT_EQ (editor.loginComponent, nullptr);
    EXPECT_EQ (editor.libraryButton().getText(), "Retry Connection");
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Updating...");
    EXPECT_FALSE (editor.signUpPageLoaded || editor.resetPasswordPageLoaded);

    // The next poll while still offline keeps it so.
    editor.timerCallback();
    waitForRequests();
    EXPECT_TRUE (editor.loggedIn);
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Updating...");
}

TEST (AccountFlow, APaymentLinkAnsweredAfterItsWindowClosedChangesNothing)
{
    RestoredSession session;
    auto& editor = session.openAndSettle();
    auto& processor = session.harness.processor();

    // A late link that the window would refuse, with its status line, were it still there.
    session.service.control ("/settings", LocalService::object ({ { "paylink", "HTTPS://pay.example/" } }));
    session.service.addFault (LocalService::object ({ { "path", "/api/user/paylink" } }), delay (400));
    const auto since = logLength (session.service);

    editor.getAndOpenPaylink();
    ASSERT_TRUE (runMessagesUntil ([&] { return session.service.countRequests ("POST", "/api/user/paylink", since) > 0; }, 5000));

    // The connectivity check before the request has cleared the status line; it stays as set now.
    processor.statusMessage = "an old status";
    session.harness.close();
    waitForRequests();

    EXPECT_EQ (processor.statusMessage, "an old status");
    EXPECT_FALSE (session.harness.open().payLinkPageLoading);
}

TEST (AccountFlow, TheWindowClosingDuringItsChecksIsNotToldTheirOutcome)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    service.addFault (LocalService::object ({ { "method", "GET" }, { "path", "/api" } }), delay (300), 10);

    EditorHarness harness ({ juce::AudioProcessor::wrapperType_VST3, false });
    harness.open();
    harness.close();

    // A new window opened before the first one's checks come back hears only its own.
    auto& editor = harness.open();
    waitForRequests();
    EXPECT_TRUE (editor.signUpPageLoaded && editor.resetPasswordPageLoaded);
}

} // namespace
