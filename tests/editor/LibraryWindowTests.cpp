// The voice library in the real window, with its real web view and the local service's page:
// the library button's first click checks the connection, later ones toggle the browser, the
// page's "Select" link chooses the voice, and Process hides the browser before it checks.

#include "EditorHarness.h"
#include "WebViewTestSupport.h"

#include "service/RequesterPool.h"
#include "service/UploadThread.h"

namespace
{
using namespace yelt::test;

void waitForRequests()
{
    ASSERT_TRUE (runMessagesUntil ([] { return RequesterPool::getInstance()->getNumRunning() == 0; }, 15000));
    drainMessages();
}

int requestsTo (const LocalService& service, const juce::String& path)
{
    int count = 0;

    for (const auto& entry : service.requestLog())
        if (entry["method"].toString() == "POST" && entry["path"].toString() == path)
            ++count;

    return count;
}

TEST (VoiceLibraryWindow, OneCheckOpensTheLibraryItsPageChoosesTheVoiceAndProcessHidesIt)
{
    LocalService service;
    service.useAsServiceBaseUrls();

    EditorHarness harness;
    EditorHarness::writeSession ("demo", service.createUser ("demo", "demo@example.test", "yelt-demo-1000", 1000));
    auto& editor = harness.open();
    auto& processor = harness.processor();
    PeerMouse mouse (editor);

    // The restored session's own checks at opening come before the clicks counted here.
    ASSERT_TRUE (settleRequests());
    const auto checksAtOpen = requestsTo (service, "/api");
    const auto clickLibrary = [&] { mouse.click (centreOf (editor.libraryButton(), editor)); };

    // A recorded take, no voice yet.
    mouse.click (centreOf (editor.recordButton(), editor));
    for (juce::int64 position = 0; position < 20 * 512; position += 512)
        harness.playBlock (position);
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
    ASSERT_TRUE (waitForPage (editor.webVoiceBrowser, service.getWebsiteUrl() + "/library-v2?q="));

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
    EXPECT_EQ (requestsTo (service, "/api") - checksAtOpen, 1);

    // Process over the shown library: hidden first, then the check and the upload.
    mouse.click (centreOf (editor.processButton(), editor));
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_TRUE (editor.visualizer.isVisible());

    ASSERT_TRUE (runMessagesUntil ([&] { return ! UploadPool::getInstance()->isUploadingFor (processor) && ! processor.isProcessing; }, 30000));
    waitForRequests();
    EXPECT_EQ (requestsTo (service, "/api") - checksAtOpen, 2);
    EXPECT_EQ (requestsTo (service, "/api/submit"), 1);
    EXPECT_TRUE (processor.prevProc.load());
}

} // namespace
