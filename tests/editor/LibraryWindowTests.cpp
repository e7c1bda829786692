// The voice library in the real window, with its real web view and the local service's page:
// the library button's first click checks the connection, later ones toggle the browser, the
// page's "Select" link chooses the voice, and Process hides the browser before it checks.

#include "EditorHarness.h"
#include "WebViewTestSupport.h"

#include "service/UploadThread.h"

namespace
{
using namespace yelt::test;

TEST (VoiceLibraryWindow, OneCheckOpensTheLibraryItsPageChoosesTheVoiceAndProcessHidesIt)
{
    RestoredSession session (1000);
    auto& editor = session.harness.open();
    auto& processor = session.harness.processor();
    PeerMouse mouse (editor);

    // The restored session's own checks at opening come before the clicks counted here.
    ASSERT_TRUE (settleRequests());
    const auto checksAtOpen = session.service.countRequests ("POST", "/api");
    const auto clickLibrary = [&] { mouse.click (centreOf (editor.libraryButton(), editor)); };

    // A recorded take, no voice yet.
    mouse.click (centreOf (editor.recordButton(), editor));
    for (juce::int64 position = 0; position < 20 * 512; position += 512)
        session.harness.playBlock (position);
    mouse.click (centreOf (editor.recordButton(), editor));
    drainMessages();
    ASSERT_FALSE (editor.processButton().isEnabled());

    clickLibrary();
    waitForRequests();
    EXPECT_TRUE (editor.initialCheckPerformed);
    EXPECT_TRUE (editor.webVoiceBrowser.isShowing());
    EXPECT_FALSE (editor.visualizer.isVisible());
    EXPECT_EQ (editor.libraryButton().getText(), "Hide Voice Library");
    EXPECT_TRUE (editor.libraryButton().isEnabled());
    ASSERT_TRUE (waitForPage (editor.webVoiceBrowser, session.service.getWebsiteUrl() + "/library-v2?q="));

    clickElement (editor.webVoiceBrowser, "select-my-voice");
    ASSERT_TRUE (runMessagesUntil ([&] { return processor.getVoiceChoice().voice == "My Voice"; }, 10000));
    EXPECT_EQ (processor.getVoiceChoice().cps, 2);
    EXPECT_EQ (editor.voiceLabel.getText(), "Voice: My Voice");
    EXPECT_TRUE (editor.processButton().isEnabled());

    // Toggled from here on, without a check.
    clickLibrary();
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_TRUE (editor.visualizer.isVisible());
    EXPECT_EQ (editor.libraryButton().getText(), "Show Voice Library");

    clickLibrary();
    EXPECT_TRUE (editor.webVoiceBrowser.isShowing());
    EXPECT_EQ (editor.libraryButton().getText(), "Hide Voice Library");
    waitForRequests();
    EXPECT_EQ (session.service.countRequests ("POST", "/api") - checksAtOpen, 1);

    // Process over the shown library: hidden first, then the check and the upload.
    mouse.click (centreOf (editor.processButton(), editor));
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_TRUE (editor.visualizer.isVisible());

    ASSERT_TRUE (runMessagesUntil ([&] { return ! UploadPool::getInstance()->isUploadingFor (processor) && ! processor.isProcessing; }, 30000));
    waitForRequests();
    EXPECT_EQ (session.service.countRequests ("POST", "/api") - checksAtOpen, 2);
    EXPECT_EQ (session.service.countRequests ("POST", "/api/submit"), 1);
    EXPECT_TRUE (processor.prevProc.load());
}

} // namespace
