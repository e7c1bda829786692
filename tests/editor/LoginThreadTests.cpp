// The login's replies arrive on request threads while the window that asked may be closing on the
// message thread. Without the GUI runner (a JUCE application), so that it runs under
// ThreadSanitizer too; the window shows its login form only once shown, so it needs a display.

#include "LocalService.h"
#include "support/TestSupport.h"

#include "editor/PluginEditor.h"

#include <X11/Xlib.h>

namespace
{
using namespace yelt::test;

/** JUCE handles X errors only inside a JUCE application, which this runner is not: like a host, it
    reports none and carries on (on a display without a window manager some atoms a window asks
    for do not exist).
*/
void tolerateXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

TEST (LoginThreads, RepliesRacingTheWindowsCloseReachOnlyAWindowThatIsStillOpen)
{
    LocalService service;
    ASSERT_TRUE (service.isRunning());
    service.useAsServiceBaseUrls();
    service.createUser ("demo", "demo@example.test", "yelt-demo-1000", 10);

    ScopedTemporaryHome home;
    AudioPluginAudioProcessor processor;
    tolerateXErrors();

    struct Round
    {
        const char* password;
        int closeAfterMs; // -1: the window stays open until the reply has arrived
    };

    const Round rounds[] = { { "yelt-demo-1000", 0 },  { "wrong", 0 },  { "yelt-demo-1000", 5 }, { "wrong", 5 },
                             { "yelt-demo-1000", 30 }, { "wrong", 30 }, { "wrong", -1 },          { "yelt-demo-1000", -1 } };

    for (const auto& round : rounds)
    {
        SCOPED_TRACE (juce::String (round.password) + " " + juce::String (round.closeAfterMs));
        AccountFiles::appDataFile (AccountFiles::sessionFileName).deleteFile();

        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        auto& editor = dynamic_cast<AudioPluginAudioProcessorEditor&> (*window);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
        ASSERT_TRUE (runMessagesUntil ([&] { return editor.hasStartedOnFirstShow(); }));
        ASSERT_NE (editor.loginComponent, nullptr);

        auto& form = *editor.loginComponent;
        form.usernameField.setText ("demo", false);
        form.passwordField.setText (round.password, false);
        form.loginButton.onClick(); // as a click does, without needing a display

        if (round.closeAfterMs >= 0)
        {
            runMessagesUntil ([] { return false; }, round.closeAfterMs);
            const bool acceptedWhileOpen = editor.loggedIn; // a fast reply may beat the close
            window.reset();
            ASSERT_TRUE (settleRequests (10000));

            // Only a window that was still open keeps the login; one arriving after the close is dropped.
            EXPECT_EQ (AccountFiles::appDataFile (AccountFiles::sessionFileName).exists(), acceptedWhileOpen);
            continue;
        }

        const bool accepted = juce::String (round.password) == "yelt-demo-1000";
        ASSERT_TRUE (runMessagesUntil ([&] { return accepted ? editor.loggedIn
                                                             : (editor.loginComponent != nullptr && ! editor.loginComponent->loginInProgress); },
                                       10000));
        EXPECT_EQ (AccountFiles::appDataFile (AccountFiles::sessionFileName).exists(), accepted);
        window.reset();
        drainMessages();
    }
}

} // namespace
