// The login form on screen, with its login request and connection check injected, then end to end
// against the local service inside the real window.

#include "EditorHarness.h"
#include "LocalService.h"

#include "editor/account/LoginComponent.h"
#include "editor/web/SystemBrowser.h"
#include "service/ServiceEndpoints.h"

#include <thread>

namespace
{
using namespace yelt::test;

// Builds a String from UTF-8 bytes, because the non-ASCII literals in these tests would otherwise
// go through juce::String's const char* constructor, which expects ASCII.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** Stands in for the login request: records each call and answers when the test says so, from
    another thread as the real request does.
*/
struct FakeLogin
{
    // One recorded login attempt: the texts exactly as the form passed them, and the two callbacks
    // a test later calls to answer it.
    struct Call
    {
        juce::String username, password;
        LoginSuccessCallback onSuccess;
        RequestErrorCallback onError;
    };

    // The returned function only records each call and never answers, so the form stays in
    // progress until a test answers it. It captures this, so fakeLogin is declared before the form
    // and outlives it.
    LoginComponent::LoginRequest request()
    {
        return [this] (const juce::String& u, const juce::String& p, LoginSuccessCallback s, RequestErrorCallback e)
        {
            calls.push_back ({ u, p, std::move (s), std::move (e) });
        };
    }

    void failFromAnotherThread (size_t index, const juce::String& message)
    {
        // Runs the stored error callback on a new thread and joins it, so the callback has
        // returned before the test goes on. The index must be below calls.size().
        std::thread ([&call = calls[index], message] { call.onError (message); }).join();
    }

    void succeedFromAnotherThread (size_t index, const juce::String& token)
    {
        // Answers with uid u-1 and the single model Warm, which the success test checks.
        std::thread ([&call = calls[index], token] { call.onSuccess (token, "u-1", { "Warm" }); }).join();
    }

    std::vector<Call> calls;
};

// What the form's success callback received, plus the thread it ran on, so a test can see that it
// was not the message thread.
struct Succeeded
{
    juce::String username, token, uid;
    juce::StringArray models;
    std::thread::id thread;
};

class LoginFormTest : public ::testing::Test
{
protected:
    // The four callbacks come in the order the constructor takes them: success, sign-up, password
    // reset and connection check. The fake login request comes last.
    std::unique_ptr<LoginComponent> makeForm()
    {
        return std::make_unique<LoginComponent> (
            [this] (const juce::String& u, const juce::String& t, const juce::String& uid, const juce::StringArray& models)
            {
                // The success callback runs on a request thread, so the vector is guarded by a
                // lock.
                const juce::ScopedLock lock (succeededLock);
                succeeded.push_back ({ u, t, uid, models, std::this_thread::get_id() });
            },
            [this] { ++signUps; },
            [this] { ++passwordResets; },
            [this] (std::function<void()> onConnected, std::function<void (const juce::String&)> onFailed)
            {
                // The check answers at once, on the calling thread, according to connected. Each
                // link click costs one check.
                ++connectionChecks;
                if (connected)
                    onConnected();
                else
                    onFailed ("failed to make request");
            },
            fakeLogin.request());
    }

    // Passing true sends the text-changed message, as typing would.
    void type (juce::TextEditor& field, const juce::String& text) { field.setText (text, true); }

    void clickLogin() { mouse.click (centreOf (form->loginButton, *form)); }

    // Empty while the error line is hidden, so old text left in a hidden label does not count as
    // shown.
    juce::String shownError() const { return form->errorLabel.isVisible() ? form->errorLabel.getText() : juce::String(); }

    bool controlsEnabled() const
    {
        return form->loginButton.isEnabled() && form->usernameField.isEnabled() && form->passwordField.isEnabled();
    }

    FakeLogin fakeLogin;
    juce::CriticalSection succeededLock;
    std::vector<Succeeded> succeeded;
    int signUps = 0, passwordResets = 0, connectionChecks = 0;
    bool connected = true;

    ScopedTemporaryHome home;
    std::unique_ptr<LoginComponent> form { makeForm() };
    // Declared after form, so it is destroyed first and takes the window off the desktop before
    // the form is deleted. The bounds match the 975 by 825 size the layout test starts from.
    std::unique_ptr<ScopedOnDesktop> onDesktop { std::make_unique<ScopedOnDesktop> (*form, juce::Rectangle<int> (20, 20, 975, 825)) };
    PeerMouse mouse { *form };
};

TEST_F (LoginFormTest, TheUserNameFieldHasTheFocusOnceTheFormShows)
{
    EXPECT_TRUE (form->usernameField.hasKeyboardFocus (false));
}

TEST (LoginFormFocus, TheUserNameGetsTheKeyboardWhenTheWindowDoes)
{
    // The window as the Standalone shows it: the plug-in window inside a document window.
    EditorHarness harness ({ juce::AudioProcessor::wrapperType_Standalone, false });
    auto& p = harness.processor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    // The reference dynamic_cast throws std::bad_cast if the editor is some other type.
    auto& pluginWindow = dynamic_cast<AudioPluginAudioProcessorEditor&> (*editor);

    juce::DocumentWindow window ("Yelt", juce::Colours::black, juce::DocumentWindow::allButtons);
    // Non-owned content, so the unique_ptr keeps ownership. clearContentComponent at the end
    // detaches the editor before the window is destroyed.
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    // The login form exists only once the window's first show has been handled.
    ASSERT_TRUE (runMessagesUntil ([&] { return pluginWindow.hasStartedOnFirstShow(); }));
    drainMessages();
    ASSERT_NE (pluginWindow.loginComponent, nullptr);
    auto& form = *pluginWindow.loginComponent;

    // The windowing system hands the window the keyboard a moment after it shows, and JUCE gives
    // it to the window itself: typing must still reach the user name.
    // (The display's own focus events may arrive meanwhile; the field must have it in the end.)
    window.getPeer()->handleFocusGain();
    EXPECT_TRUE (runMessagesUntil ([&] { return form.usernameField.hasKeyboardFocus (false); }, 3000));

    // A field the user chose keeps the keyboard. Other test programs on the same display may take
    // the display's focus at any time, and the window then loses the keyboard for real: each time
    // it gets it back, it must go to the field the user chose, never to the user name.
    form.passwordField.grabKeyboardFocus();
    window.getPeer()->handleFocusLoss();
    window.getPeer()->handleFocusGain();
    // Other programs may take the display's focus while this waits. Each poll that finds the
    // password field without the keyboard hands the window focus once more.
    EXPECT_TRUE (runMessagesUntil ([&]
    {
        if (! form.passwordField.hasKeyboardFocus (false))
            window.getPeer()->handleFocusGain();

        return form.passwordField.hasKeyboardFocus (false);
    }, 3000));
    // Another 200 ms of messages lets any late refocus run, so one that moves the keyboard back to
    // the user name is caught.
    runMessagesFor (200);
    EXPECT_FALSE (form.usernameField.hasKeyboardFocus (false));

    window.clearContentComponent();
}

TEST_F (LoginFormTest, EmptyFieldsSendNothingButBlanksAreSentAsTyped)
{
    // Each row leaves at least one field empty, and the form must refuse all three without calling
    // the request.
    const std::pair<const char*, const char*> emptyRows[] = { { "", "" }, { "demo", "" }, { "", "secret" } };

    for (const auto& [user, password] : emptyRows)
    {
        type (form->usernameField, user);
        type (form->passwordField, password);
        clickLogin();
        drainMessages();

        EXPECT_TRUE (fakeLogin.calls.empty());
        EXPECT_EQ (shownError(), LoginComponent::emptyFieldsText);
        EXPECT_TRUE (controlsEnabled());
    }

    // Whitespace-only texts are not empty, and they reach the request untrimmed.
    type (form->usernameField, "  ");
    type (form->passwordField, " ");
    clickLogin();

    ASSERT_EQ (fakeLogin.calls.size(), 1u);
    EXPECT_EQ (fakeLogin.calls[0].username, "  ");
    EXPECT_EQ (fakeLogin.calls[0].password, " ");
}

TEST_F (LoginFormTest, ReturnLogsInFromEitherFieldButNotWithAModifier)
{
    type (form->usernameField, "demo");
    type (form->passwordField, "secret");

    // Return with Shift, Ctrl or Alt must not submit. Focus is put back on the password field
    // before each press.
    for (const auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        form->passwordField.grabKeyboardFocus();
        pressKey (*form, juce::KeyPress (juce::KeyPress::returnKey, mods, 0));
        drainMessages();
    }

    EXPECT_TRUE (fakeLogin.calls.empty());

    form->passwordField.grabKeyboardFocus();
    ASSERT_TRUE (form->passwordField.hasKeyboardFocus (false));
    pressKey (*form, juce::KeyPress (juce::KeyPress::returnKey));
    drainMessages();
    ASSERT_EQ (fakeLogin.calls.size(), 1u);

    // Failing the first attempt enables the form again, so the second Return can send.
    fakeLogin.failFromAnotherThread (0, "Invalid username or password.");
    drainMessages();

    form->usernameField.grabKeyboardFocus();
    ASSERT_TRUE (form->usernameField.hasKeyboardFocus (false));
    pressKey (*form, juce::KeyPress (juce::KeyPress::returnKey));
    drainMessages();
    EXPECT_EQ (fakeLogin.calls.size(), 2u);
}

TEST_F (LoginFormTest, WhileARequestRunsNoClickOrReturnSendsAnother)
{
    type (form->usernameField, "demo");
    type (form->passwordField, "secret");

    // Two peer clicks, a programmatic click and a Return all arrive while the first request is
    // unanswered. The fake never answers, so the form stays in progress.
    clickLogin();
    clickLogin();
    form->loginButton.triggerClick();
    pressKey (*form, juce::KeyPress (juce::KeyPress::returnKey));
    drainMessages();

    EXPECT_EQ (fakeLogin.calls.size(), 1u);
    EXPECT_FALSE (controlsEnabled());
    EXPECT_TRUE (form->loginInProgress);
}

TEST_F (LoginFormTest, AFailureReEnablesTheFormKeepsTheTextsAndShowsTheReason)
{
    type (form->usernameField, "demo");
    type (form->passwordField, "wrong");
    clickLogin();
    ASSERT_EQ (fakeLogin.calls.size(), 1u);

    // The failure is delivered off the message thread, and draining messages lets the form apply
    // it.
    fakeLogin.failFromAnotherThread (0, "Invalid username or password.");
    drainMessages();

    EXPECT_FALSE (form->loginInProgress);
    EXPECT_TRUE (controlsEnabled());
    EXPECT_EQ (form->loginButton.getButtonText(), "Login");
    EXPECT_EQ (form->usernameField.getText(), "demo");
    EXPECT_EQ (form->passwordField.getText(), "wrong");
    EXPECT_EQ (shownError(), "Invalid username or password.");

    // A second error replaces the first, and the line hides again on its own.
    fakeLogin.calls.clear();
    clickLogin();
    fakeLogin.failFromAnotherThread (0, "failed to make request");
    drainMessages();
    EXPECT_EQ (shownError(), "failed to make request");
    // The error line hides with no further input, within 10 s of messages.
    EXPECT_TRUE (runMessagesUntil ([this] { return ! form->errorLabel.isVisible(); }, 10000));
}

TEST_F (LoginFormTest, ASuccessIsHandedOnFromTheRequestsThreadWithTheNameAsTyped)
{
    // The trailing space and non-ASCII letters check that the name is handed on exactly as typed.
    type (form->usernameField, utf8 ("Zoë "));
    type (form->passwordField, utf8 ("pässword"));
    clickLogin();
    ASSERT_EQ (fakeLogin.calls.size(), 1u);

    fakeLogin.succeedFromAnotherThread (0, "token-1");
    drainMessages();

    ASSERT_EQ (succeeded.size(), 1u);
    EXPECT_EQ (succeeded[0].username, utf8 ("Zoë "));
    EXPECT_EQ (succeeded[0].token, "token-1");
    EXPECT_EQ (succeeded[0].uid, "u-1");
    EXPECT_EQ (succeeded[0].models, juce::StringArray ("Warm"));
    EXPECT_NE (succeeded[0].thread, std::this_thread::get_id());

    // The form stays disabled until its owner removes it.
    EXPECT_TRUE (form->loginInProgress);
    EXPECT_FALSE (controlsEnabled());
}

TEST_F (LoginFormTest, LinksOpenTheirPagesOnlyAfterASuccessfulCheck)
{
    // With connected true the check answers at once, so each link opens its page straight away.
    mouse.click (centreOf (form->signUpLink, *form));
    mouse.click (centreOf (form->forgotPasswordLink, *form));
    EXPECT_EQ (signUps, 1);
    EXPECT_EQ (passwordResets, 1);

    connected = false;
    mouse.click (centreOf (form->signUpLink, *form));
    mouse.click (centreOf (form->forgotPasswordLink, *form));
    drainMessages();
    // Four checks in all: two for the connected clicks and two for these. The failed ones open
    // nothing and show noConnectionText instead.
    EXPECT_EQ (connectionChecks, 4);
    EXPECT_EQ (signUps, 1);
    EXPECT_EQ (passwordResets, 1);
    EXPECT_EQ (shownError(), LoginComponent::noConnectionText);
}

TEST_F (LoginFormTest, IconsOpenTheSiteAndProfilesThroughTheCheckedLauncher)
{
    juce::StringArray opened;
    // For its lifetime the scoped opener replaces the launcher and records addresses instead of
    // opening them. The order of the clicks fixes the expected order.
    yelt::SystemBrowser::ScopedOpener recorder ([&opened] (const juce::String& address) { opened.add (address); });

    for (auto* icon : { &form->webIconButton, &form->twitterIconButton, &form->instagramIconButton })
        mouse.click (centreOf (*icon, *form));

    EXPECT_EQ (opened, juce::StringArray (websiteBaseUrl(), makerProfileOnX(), makerProfileOnInstagram()));
}

TEST_F (LoginFormTest, AtEverySizeTheControlsStayInsideTheFormWithoutOverlapping)
{
    // The base size, a smaller and a larger one, a tiny square and two extreme aspect ratios.
    // SCOPED_TRACE names the size in any failure.
    for (const auto size : { juce::Point<int> (975, 825), juce::Point<int> (829, 310), juce::Point<int> (1365, 1155),
                             juce::Point<int> (250, 250), juce::Point<int> (3000, 400), juce::Point<int> (400, 2000) })
    {
        SCOPED_TRACE (size.toString());
        form->setSize (size.x, size.y);

        juce::Array<juce::Component*> column { &form->usernameField, &form->passwordField, &form->errorLabel,
                                               &form->loginButton, &form->signUpLink, &form->forgotPasswordLink };

        // Each column control must be non-empty and inside the form. Its top must not be above the
        // previous control's bottom, so the rows run top to bottom without overlap.
        for (int i = 0; i < column.size(); ++i)
        {
            const auto bounds = column[i]->getBounds();
            EXPECT_FALSE (bounds.isEmpty()) << column[i]->getName();
            EXPECT_TRUE (form->getLocalBounds().contains (bounds)) << bounds.toString();

            if (i > 0)
                EXPECT_GE (bounds.getY(), column[i - 1]->getBottom()) << "row " << i;
        }

        for (auto* icon : { &form->instagramIconButton, &form->twitterIconButton, &form->webIconButton })
            EXPECT_TRUE (form->getLocalBounds().contains (icon->getBounds())) << icon->getName();

        // The icons run left to right, Instagram, X, then web, with gaps between them. The image
        // sits wholly above the user name field.
        EXPECT_LT (form->instagramIconButton.getRight(), form->twitterIconButton.getX());
        EXPECT_LT (form->twitterIconButton.getRight(), form->webIconButton.getX());
        EXPECT_LE (form->loginImage.getBottom(), form->usernameField.getY());
    }
}

TEST_F (LoginFormTest, StepsArrivingAfterTheFormClosedDoNothing)
{
    type (form->usernameField, "demo");
    type (form->passwordField, "secret");
    clickLogin();
    ASSERT_EQ (fakeLogin.calls.size(), 1u);

    // An error line still to be shown (a failed check), and the login's reply still to arrive,
    // when the form goes.
    connected = false;
    mouse.click (centreOf (form->signUpLink, *form));
    // The desktop wrapper goes before the form, because it holds a reference to the form and
    // removes it from the desktop in its destructor.
    onDesktop.reset();
    form.reset();

    // Both replies go to the callbacks of the already deleted form's request. This must neither
    // crash nor touch the form.
    fakeLogin.failFromAnotherThread (0, "Invalid username or password.");
    fakeLogin.succeedFromAnotherThread (0, "late-token");
    drainMessages();

    // The success callback was copied when the request started, so it still reports the login.
    ASSERT_EQ (succeeded.size(), 1u);
    EXPECT_EQ (succeeded[0].token, "late-token");
}

//==============================================================================
/** The real window's login form against the local service. */
class LoginEndToEndTest : public ::testing::Test
{
protected:
    LoginEndToEndTest()
    {
        // Points the service URLs at the local service before the harness opens an editor, then
        // creates the account the tests log in with.
        service.useAsServiceBaseUrls();
        service.createUser (utf8 ("Zoë Ünal"), "zoe@example.test", utf8 ("pässwörd ✓"), 50);
    }

    LoginComponent& form() { return *harness.editor().loginComponent; }

    void typeAndClick (const juce::String& user, const juce::String& password)
    {
        form().usernameField.setText (user, true);
        form().passwordField.setText (password, true);
        // A new PeerMouse for each click. Positions are relative to the editor, which contains the
        // form.
        PeerMouse (harness.editor()).click (centreOf (form().loginButton, harness.editor()));
    }

    int loginRequestsLogged() const { return service.countRequests ("POST", "/api/login"); }

    LocalService service;
    EditorHarness harness { EditorHarness::Options { juce::AudioProcessor::wrapperType_VST3, false } };
};

TEST_F (LoginEndToEndTest, ANonAsciiAccountLogsInAndIsRemembered)
{
    auto& editor = harness.open();
    typeAndClick (utf8 ("Zoë Ünal"), utf8 ("pässwörd ✓"));

    // The login round trip crosses threads, so messages are pumped until the editor reports logged
    // in, for up to 10 s.
    ASSERT_TRUE (runMessagesUntil ([&editor] { return editor.loggedIn; }, 10000));
    EXPECT_EQ (editor.username, utf8 ("Zoë Ünal"));
    EXPECT_FALSE (editor.accessToken.isEmpty());
    EXPECT_EQ (editor.loginComponent, nullptr);
    EXPECT_TRUE (editor.topPanel.isShowing());

    // The session file on disk holds the same user and token, which is what lets the next window
    // skip the login.
    const auto session = AccountFiles::readSessionFile();
    EXPECT_EQ (session.username, utf8 ("Zoë Ünal"));
    EXPECT_EQ (session.accessToken, editor.accessToken);

    // The next window restores it without a login.
    harness.close();
    EXPECT_TRUE (harness.open().loggedIn);
    // Only one login request in total: the reopened window restored the session from the file.
    EXPECT_EQ (loginRequestsLogged(), 1);
}

TEST_F (LoginEndToEndTest, AWrongPasswordShowsTheServicesReasonAndSendsOneRequestPerAttempt)
{
    // Collects every logged line under a lock, since request threads may log while the test reads.
    struct LogCapture final : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock lock (mutex);
            text << message << "\n";
        }

        juce::String get() const
        {
            const juce::ScopedLock lock (mutex);
            return text;
        }

        juce::CriticalSection mutex;
        juce::String text;
    } capture;

    auto* previousLogger = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (&capture);
    // The guard restores the previous logger on any exit, including a failed ASSERT, before
    // capture goes out of scope.
    const juce::ScopeGuard restoreLogger { [previousLogger] { juce::Logger::setCurrentLogger (previousLogger); } };

    auto& editor = harness.open();

    // A double click and a Return: one attempt, one request.
    typeAndClick (utf8 ("Zoë Ünal"), "not the password");
    // This click and the Return arrive while the first request runs, so only one request may reach
    // the service.
    PeerMouse (editor).click (centreOf (form().loginButton, editor));
    pressKey (editor, juce::KeyPress (juce::KeyPress::returnKey));

    // loginInProgress turning false marks the reply as applied. Pending messages are then drained
    // before the error line is read.
    ASSERT_TRUE (runMessagesUntil ([this] { return ! form().loginInProgress; }, 10000));
    drainMessages();
    EXPECT_EQ (form().errorLabel.getText(), "Invalid username or password.");
    EXPECT_EQ (loginRequestsLogged(), 1);

    typeAndClick (utf8 ("Zoë Ünal"), utf8 ("pässwörd ✓"));
    ASSERT_TRUE (runMessagesUntil ([&editor] { return editor.loggedIn; }, 10000));
    EXPECT_EQ (loginRequestsLogged(), 2);

    // The login reply is logged, with neither password nor token in it.
    const auto logged = capture.get();
    // A non-empty log shows something was logged, so the checks below cannot pass just because
    // nothing was written.
    EXPECT_FALSE (logged.isEmpty());
    EXPECT_FALSE (logged.contains (utf8 ("pässwörd"))) << logged;
    EXPECT_FALSE (logged.contains ("not the password")) << logged;
    EXPECT_FALSE (logged.contains (editor.accessToken)) << logged;
}

} // namespace
