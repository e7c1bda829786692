// What the window shows of the service: the connectivity check's captions and the library page,
// the account's credits or a refused session, the sign-up page behind a check, the controls an
// upload locks. Against the local service, or a port where nothing answers.

#include "EditorHarness.h"
#include "LocalService.h"


#include <X11/Xlib.h>
#include "service/ServiceEndpoints.h"

namespace
{
using namespace yelt::test;
using Wrapper = juce::AudioProcessor::WrapperType;


/** The native windows on screen inside a component's window (a web view's embedded window among
    them), asked of the X server itself: JUCE's own idea of visibility is not what the user sees.
*/
int mappedNativeChildWindows (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* display = XOpenDisplay (nullptr);

    if (peer == nullptr || display == nullptr)
        return -1;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int mapped = 0;

    if (XQueryTree (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && attributes.width > 1 && attributes.height > 1)
                ++mapped;
        }

        XFree (children);
    }

    XCloseDisplay (display);
    return mapped;
}

//==============================================================================
TEST (EditorService, ACheckOutsideTheLoginScreensLoadsTheLibraryOnceAndAsksForTheCredits)
{
    RestoredSession session;
    const auto& token = session.token;
    auto& harness = session.harness;
    auto& editor = harness.open();
    harness.processor().accessToken = token;
    harness.processor().statusMessage = "an old status";

    harness.processor().checkInternetConnectionAndSetupBrowser ({}, {}, false);
    waitForRequests();

    // The library page waits in its holder until the view is first shown; no view was started.
    EXPECT_TRUE (editor.isVoiceLibraryLoaded());
    EXPECT_FALSE (editor.webVoiceBrowser.hasView());
    ASSERT_TRUE (editor.webVoiceBrowser.getPendingAddress().has_value());
    EXPECT_EQ (*editor.webVoiceBrowser.getPendingAddress(), editor.buildVoiceLibraryUrl (token, AudioPluginAudioProcessor::getHostAndWrapperString()));

    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 50");
    EXPECT_EQ (harness.processor().credits.load(), 50u);
    EXPECT_TRUE (harness.processor().statusMessage.isEmpty());
}

TEST (EditorService, WithoutTheServiceTheLibraryButtonOffersARetryAndTheStatusSaysWhy)
{
    ScopedUnreachableService offline;
    EditorHarness harness;
    auto& editor = harness.open();

    harness.processor().checkInternetConnectionAndSetupBrowser ({}, {}, false);
    waitForRequests();

    EXPECT_EQ (editor.libraryButton().getText(), "Retry Connection");
    EXPECT_TRUE (editor.libraryButton().isEnabled());
    EXPECT_EQ (harness.processor().statusMessage, AudioPluginAudioProcessor::offlineText);
    EXPECT_FALSE (editor.isVoiceLibraryLoaded());

    // The account poll without a reply keeps the session and says the credits are pending.
    editor.doUpdateAccountInfo (true);
    waitForRequests();
    EXPECT_TRUE (editor.loggedIn);
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Updating...");
}

TEST (EditorService, ARefusedSessionBringsBackTheLoginFormAndKeepsTheSessionFile)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    service.createUser ("demo", "demo@example.test", "yelt-demo-1000", 50);
    // Slow refusals, so that the restored session is seen before they arrive.
    service.addFault (LocalService::object ({ { "path", "/api/info" } }),
                      LocalService::object ({ { "kind", "delay" }, { "ms", 400 } }), 2);

    EditorHarness harness;
    EditorHarness::writeSession ("demo", "a token the service never issued");
    auto& editor = harness.open();
    ASSERT_TRUE (editor.loggedIn);
    EXPECT_EQ (editor.loginComponent, nullptr);

    waitForRequests();

    EXPECT_FALSE (editor.loggedIn);
    ASSERT_NE (editor.loginComponent, nullptr);
    EXPECT_TRUE (editor.loginComponent->isShowing());
    EXPECT_TRUE (AccountFiles::appDataFile (AccountFiles::sessionFileName).existsAsFile());
}

TEST (EditorService, AReplyForAClosedWindowWritesNothingAndTheNextWindowAsksAgain)
{
    RestoredSession session (70);
    auto& harness = session.harness;
    session.service.addFault (LocalService::object ({ { "path", "/api/info" } }),
                              LocalService::object ({ { "kind", "delay" }, { "ms", 300 } }), 2);

    harness.open();
    harness.close();
    waitForRequests();
    EXPECT_EQ (harness.processor().credits.load(), 0u);

    auto& editor = harness.open();
    waitForRequests();
    EXPECT_EQ (harness.processor().credits.load(), 70u);
    EXPECT_EQ (editor.topPanel.creditsLink.getButtonText(), "Credits: 70");
}

TEST (EditorService, TheLibraryAddressCarriesTokenHostAndVoice)
{
    EditorHarness harness;
    auto& editor = harness.open();
    const auto site = websiteBaseUrl();

    EXPECT_EQ (editor.buildVoiceLibraryUrl ({}, "Ardour(VST3)"), site + "/library-v2");

    struct Row
    {
        const char* voice;
        const char* host;
        const char* expectedQuery;
    };

    // Base64 of "??>" is "Pz8+" and of "???" "Pz8/": "+", "/" and "=" are escaped in v, kept in c.
    const Row rows[] = {
        { "", "Ardour(VST3)", "?q=tok&c=QXJkb3VyKFZTVDMp&v=" },
        { "??>", "??>", "?q=tok&c=Pz8+&v=Pz8%2B" },
        { "???", "a", "?q=tok&c=YQ==&v=Pz8%2F" },
        { "Warm", "ab", "?q=tok&c=YWI=&v=V2FybQ%3D%3D" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.voice);
        harness.processor().setVoiceChoice (row.voice, 0);
        EXPECT_EQ (editor.buildVoiceLibraryUrl ("tok", row.host), site + "/library-v2" + row.expectedQuery);
    }
}

TEST (EditorService, TheSignUpPageShowsOnlyAfterASuccessfulCheck)
{
    EditorHarness harness ({ Wrapper::wrapperType_VST3, false });

    {
        ScopedUnreachableService offline;
        auto& editor = harness.open();
        PeerMouse (editor).click (centreOf (editor.loginComponent->signUpLink, editor));
        waitForRequests();

        EXPECT_FALSE (editor.signUpWebView.isVisible());
        EXPECT_TRUE (editor.loginComponent->isVisible());
        EXPECT_EQ (editor.loginComponent->errorLabel.getText(), LoginComponent::noConnectionText);
        EXPECT_FALSE (editor.signUpPageLoaded);
    }

   #if ! defined (__SANITIZE_ADDRESS__) // a real web view loads GTK and WebKit, whose own allocations LeakSanitizer reports
    LocalService service;
    service.useAsServiceBaseUrls();
    auto& editor = harness.open();
    PeerMouse (editor).click (centreOf (editor.loginComponent->signUpLink, editor));
    waitForRequests();

    EXPECT_TRUE (editor.signUpWebView.isShowing());
    EXPECT_TRUE (editor.signUpWebView.hasView());
    EXPECT_FALSE (editor.loginComponent->isVisible());
    EXPECT_TRUE (editor.signUpPageLoaded);
    ASSERT_TRUE (runMessagesUntil ([&] { return mappedNativeChildWindows (editor) == 1; }));

    // The page's close (its link or window.close()) brings the form back, and the page's native
    // window leaves the screen with it; its view ends a message later.
    editor.closeLoginWebViews();
    EXPECT_FALSE (editor.signUpWebView.isVisible());
    EXPECT_TRUE (editor.loginComponent->isShowing());
    EXPECT_TRUE (runMessagesUntil ([&] { return mappedNativeChildWindows (editor) == 0; }));
    EXPECT_TRUE (runMessagesUntil ([&] { return ! editor.signUpWebView.hasView(); }));

    // Shown again, in a view made afresh.
    PeerMouse (editor).click (centreOf (editor.loginComponent->signUpLink, editor));
    waitForRequests();
    EXPECT_TRUE (editor.signUpWebView.hasView());
    EXPECT_TRUE (runMessagesUntil ([&] { return mappedNativeChildWindows (editor) == 1; }));
   #endif
}

//==============================================================================
TEST (EditorService, AnUploadLocksTheControlsItWouldDisturbAndGivesThemBack)
{
    for (const auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        EditorHarness harness ({ wrapper });
        auto& editor = harness.open();

        // A take and a voice, so that Process qualifies again once the upload has ended.
        harness.processor().setVoiceChoice ("Warm", 3);
        harness.processor().recordBufferLen = 512;
        harness.processor().setTakePositions (playingAt (0), playingAt (512));

        editor.lockControlsForUpload();

        const juce::Component* locked[] = { &editor.processButton(), &editor.libraryButton(), &editor.topPanel.creditsLink,
                                            editor.topPanel.menuButton.get(), &editor.topPanel.muteButton,
                                            &editor.transposeSlider, &editor.timingSlider };
        for (auto* control : locked)
            EXPECT_FALSE (control->isEnabled()) << control->getName();

        EXPECT_EQ (editor.libraryButton().getText(), "Show Voice Library");
        EXPECT_FALSE (editor.topPanel.muteButton.isShowing());

        editor.restoreControlsAfterUpload();
        editor.showMuteButton();

        for (auto* control : locked)
            EXPECT_TRUE (control->isEnabled()) << control->getName();

        EXPECT_TRUE (editor.recordButton().isEnabled());
        // The Standalone's top bar has no mute button to show.
        EXPECT_EQ (editor.topPanel.muteButton.isShowing(), wrapper == Wrapper::wrapperType_VST3);
    }
}

} // namespace
