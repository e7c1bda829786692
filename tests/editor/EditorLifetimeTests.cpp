// Opening and closing the window, and closing it while something it started is still on its way:
// nothing may run on a closed window. Listed for AddressSanitizer, which sees any late touch.

#include "EditorHarness.h"
#include "LocalService.h"


namespace
{
using namespace yelt::test;
using Wrapper = juce::AudioProcessor::WrapperType;


TEST (EditorLifetime, ALoggedInWindowOpensAndClosesRepeatedly)
{
    EditorHarness harness;
    harness.processor().muteProcessed = true; // the mute button shows, with its attachment

    for (int i = 0; i < 20; ++i)
    {
        auto& editor = harness.open();
        ASSERT_TRUE (editor.loggedIn);
        ASSERT_EQ (harness.processor().editorRef.load(), static_cast<ProcessorEditorHooks*> (&editor));

        // Each window shows the mute the last one left, and changes it.
        const bool mutedBefore = i % 2 == 1;
        EXPECT_EQ (editor.topPanel.muteButton.getToggleState(), mutedBefore);

        PeerMouse (editor).click (centreOf (editor.topPanel.muteButton, editor));
        EXPECT_EQ (harness.processor().processedPlaybackMuted.load(), ! mutedBefore);
        EXPECT_EQ (harness.processor().parameterState.getParameter ("mute")->getValue(), mutedBefore ? 0.0f : 1.0f);

        harness.close();
        EXPECT_EQ (harness.processor().editorRef.load(), nullptr);
    }
}

TEST (EditorLifetime, ALaterWindowKeepsItsHooksWhenAnEarlierOneCloses)
{
    EditorHarness harness;
    auto& first = harness.open();
    std::unique_ptr<juce::AudioProcessorEditor> second (harness.processor().createEditor());
    auto secondShown = std::make_unique<ScopedOnDesktop> (*second, second->getBounds().withPosition (40, 40));
    ASSERT_TRUE (runMessagesUntil ([&] { return dynamic_cast<AudioPluginAudioProcessorEditor&> (*second).hasStartedOnFirstShow(); }));

    harness.close(); // the first one goes after the second one opened
    EXPECT_EQ (harness.processor().editorRef.load(), dynamic_cast<ProcessorEditorHooks*> (second.get()));
    juce::ignoreUnused (first);

    secondShown.reset();
    second.reset();
    EXPECT_EQ (harness.processor().editorRef.load(), nullptr);
}

TEST (EditorLifetime, ClosingWhileALoginIsUnderWayDropsItsReply)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    service.createUser ("demo", "demo@example.test", "yelt-demo-1000", 10);
    service.addFault (LocalService::object ({ { "path", "/api/login" } }),
                      LocalService::object ({ { "kind", "delay" }, { "ms", 300 } }), 2);

    EditorHarness harness ({ Wrapper::wrapperType_VST3, false });

    for (const auto* password : { "yelt-demo-1000", "wrong" })
    {
        auto& editor = harness.open();
        auto& form = *editor.loginComponent;
        form.usernameField.setText ("demo", true);
        form.passwordField.setText (password, true);
        PeerMouse (editor).click (centreOf (form.loginButton, editor));
        ASSERT_TRUE (form.loginInProgress);

        harness.close();
        ASSERT_TRUE (settleRequests (10000));
    }

    // Only the window that accepts a login writes the session.
    EXPECT_FALSE (AccountFiles::appDataFile (AccountFiles::sessionFileName).exists());
}

TEST (EditorLifetime, ClosingWithAnErrorLineStillToShowDropsIt)
{
    EditorHarness harness ({ Wrapper::wrapperType_VST3, false });
    auto& editor = harness.open();

    // Empty fields: the error line is posted, not yet shown.
    PeerMouse (editor).click (centreOf (editor.loginComponent->loginButton, editor));
    harness.close();
    drainMessages();
}

TEST (EditorLifetime, ClosingWhileTheMenuIsOpenDropsItsChoice)
{
    EditorHarness harness;
    auto& editor = harness.open();
    auto& desktop = juce::Desktop::getInstance();
    const auto windowsWithoutMenu = desktop.getNumComponents();

    PeerMouse (editor).click (centreOf (*editor.topPanel.menuButton, editor));
    ASSERT_TRUE (runMessagesUntil ([&] { return desktop.getNumComponents() > windowsWithoutMenu; }));

    harness.close();

    // The menu notices that its button is gone and closes; its choice reaches nobody.
    EXPECT_TRUE (runMessagesUntil ([&] { return desktop.getNumComponents() < windowsWithoutMenu; }, 5000));
    drainMessages();
}

TEST (EditorLifetime, ClosingWhileTheFileChooserIsOpenDropsItsChoice)
{
    EditorHarness harness ({ Wrapper::wrapperType_Standalone });
    auto& editor = harness.open();
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    PeerMouse (editor).click (centreOf (editor.recordButton(), editor));
    ASSERT_NE (editor.fileChooser, nullptr);
    EXPECT_TRUE (runMessagesUntil ([windowsBefore] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }, 5000));

    harness.close();
    drainMessages();
    EXPECT_EQ (harness.processor().recordBufferLen.load(), 0);
}

} // namespace
