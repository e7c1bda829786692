// The Process and voice-library buttons in the real window: real clicks through the window's peer,
// the connectivity check against the local service or a port where nothing answers, the upload the
// click starts, and what a window closed or reopened meanwhile leaves behind.

#include "EditorHarness.h"
#include "LocalService.h"

#include "editor/panels/AudioFileTakeLoader.h"
#include "service/ServiceEndpoints.h"
#include "service/UploadThread.h"

namespace
{
using namespace yelt::test;
using Wrapper = juce::AudioProcessor::WrapperType;

/** Waits until the processor has no upload under way and its processing state has ended. */
void waitForUploadEnd (AudioPluginAudioProcessor& processor)
{
    ASSERT_TRUE (runMessagesUntil ([&processor]
                                   {
                                       return ! UploadPool::getInstance()->isUploadingFor (processor) && ! processor.isProcessing;
                                   },
                                   30000));
    drainMessages();
    waitForRequests();
}

int connectivityChecks (const LocalService& service) { return service.countRequests ("POST", "/api"); }
int submits (const LocalService& service)            { return service.countRequests ("POST", "/api/submit"); }

/** A two-second mono WAV file of a quiet tone, for the Standalone's "Open". */
juce::File writeToneFile (const juce::File& folder)
{
    auto file = folder.getChildFile ("tone.wav");
    juce::AudioBuffer<float> tone (1, 88200);

    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.3f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * (float) i / 44100.0f));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));

    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()))
        ADD_FAILURE() << "could not write the tone file";

    return file;
}

enum class Take { recorded, openedFile, none };

/** A window on a processor with a take of the given kind and a chosen voice, logged in as a user of
    the service when there is one.
*/
class ProcessFlow
{
public:
    ProcessFlow (Wrapper wrapper, Take take, const LocalService* service, int credits = 1000)
        : harness ({ wrapper })
    {
        if (service != nullptr)
            writeSessionOfNewAccount (*service, credits);

        auto& window = harness.open();

        // The restored session's own checks and requests end before the test's clicks.
        waitForRequests();

        if (service != nullptr)
            checksAtOpen = connectivityChecks (*service);

        window.onVoiceSelected ("Neutral", 1);

        if (take == Take::recorded)
        {
            PeerMouse (window).click (centreOf (window.recordButton(), window));
            for (juce::int64 position = 0; position < 40 * 512; position += 512)
                harness.playBlock (position);
            PeerMouse (window).click (centreOf (window.recordButton(), window));
            drainMessages();
        }
        else if (take == Take::openedFile)
        {
            EXPECT_EQ (AudioFileTakeLoader::load (harness.processor(), writeToneFile (harness.home.getHome())), "");
            window.processAvailabilityChanged();
        }
    }

    AudioPluginAudioProcessorEditor& editor() { return harness.editor(); }
    AudioPluginAudioProcessor& processor()    { return harness.processor(); }

    void clickProcess() { PeerMouse (editor()).click (centreOf (editor().processButton(), editor())); }
    void clickLibrary() { PeerMouse (editor()).click (centreOf (editor().libraryButton(), editor())); }

    /** The connectivity checks since the window's own at opening. */
    int checksSinceOpen (const LocalService& service) const { return connectivityChecks (service) - checksAtOpen; }

    EditorHarness harness;
    int checksAtOpen = 0;
};

//==============================================================================
TEST (ProcessButton, EachOutcomeOfTheClickEndsWithTheControlsBackAndProcessingOver)
{
    enum class Service { up, down };

    struct Row
    {
        const char* name;
        Wrapper wrapper;
        Take take;
        Service service;
        int credits;
        int submits;
        bool installs;
        juce::String status;
        bool processEnabledAfter;
        juce::String libraryCaption;
    };

    const juce::String offline = AudioPluginAudioProcessor::offlineText;

    const Row rows[] = {
        { "recorded take, service up",       Wrapper::wrapperType_VST3,       Take::recorded,   Service::up,   1000, 1, true,  "",      true,  "Show Voice Library" },
        { "opened file, service up",         Wrapper::wrapperType_Standalone, Take::openedFile, Service::up,   1000, 1, true,  "",      true,  "Show Voice Library" },
        // The follow-up check of a refused upload keeps the refusal readable and offers the library.
        { "upload refused",                  Wrapper::wrapperType_VST3,       Take::recorded,   Service::up,   0,    1, false, "Not enough credits.", true, "Show Voice Library" },
        { "recorded take, service down",     Wrapper::wrapperType_VST3,       Take::recorded,   Service::down, 1000, 0, false, offline, true,  "Retry Connection" },
        // A file take has no host positions, and stays a take all the same.
        { "opened file, service down",       Wrapper::wrapperType_Standalone, Take::openedFile, Service::down, 1000, 0, false, offline, true,  "Retry Connection" },
        { "nothing to render, service up",   Wrapper::wrapperType_VST3,       Take::none,       Service::up,   1000, 0, false, "",      false, "Show Voice Library" },
        { "nothing to render, service down", Wrapper::wrapperType_VST3,       Take::none,       Service::down, 1000, 0, false, offline, false, "Retry Connection" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        LocalService service;
        std::optional<ScopedUnreachableService> offlineScope;

        if (row.service == Service::up)
            service.useAsServiceBaseUrls();
        else
            offlineScope.emplace();

        ProcessFlow flow (row.wrapper, row.take, row.service == Service::up ? &service : nullptr, row.credits);
        auto& editor = flow.editor();
        auto& processor = flow.processor();

        flow.processor().statusMessage = "an old status";

        if (row.take == Take::none)
        {
            // Process is not offered without a take; the flow still has to end cleanly if it runs.
            ASSERT_FALSE (editor.processButton().isEnabled());
            editor.bottomPanel.middleGroup.processClicked();
        }
        else
        {
            ASSERT_TRUE (editor.processButton().isEnabled());
            flow.clickProcess();
        }

        // Until the check answers, nothing can start a second run or a take.
        EXPECT_TRUE (processor.isProcessing);
        EXPECT_FALSE (editor.processButton().isEnabled());
        EXPECT_FALSE (editor.recordButton().isEnabled());

        waitForRequests();
        waitForUploadEnd (processor);

        EXPECT_EQ (submits (service), row.submits);
        EXPECT_EQ (processor.prevProc.load(), row.installs);
        EXPECT_EQ (processor.statusMessage, row.status);
        EXPECT_FALSE (processor.isProcessing);
        EXPECT_EQ (processor.uploadState.load(), UploadState::idle);
        EXPECT_EQ (editor.processButton().isEnabled(), row.processEnabledAfter);
        EXPECT_TRUE (editor.recordButton().isEnabled());
        EXPECT_EQ (editor.libraryButton().getText(), row.libraryCaption);
        EXPECT_TRUE (editor.libraryButton().isEnabled());
        EXPECT_TRUE (editor.uploadWav.isEmpty()); // the window keeps no copy of the take
    }
}

TEST (ProcessButton, ADoubleClickStartsOneCheckAndOneUpload)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
    auto& editor = flow.editor();

    // Both clicks reach the window before any message runs.
    PeerMouse mouse (editor);
    const auto centre = centreOf (editor.processButton(), editor);
    mouse.click (centre);
    mouse.click (centre);

    waitForRequests();
    waitForUploadEnd (flow.processor());

    EXPECT_EQ (flow.checksSinceOpen (service), 1);
    EXPECT_EQ (submits (service), 1);
}

TEST (ProcessButton, AWindowClosedDuringTheCheckLeavesNoProcessingBehindAndSendsNothing)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
    service.addFault (LocalService::object ({ { "path", "/api" } }), LocalService::object ({ { "kind", "delay" }, { "ms", 600 } }));
    flow.clickProcess();
    ASSERT_TRUE (flow.processor().isProcessing);

    flow.harness.close();
    EXPECT_FALSE (flow.processor().isProcessing);

    waitForRequests();
    EXPECT_EQ (submits (service), 0);
    EXPECT_FALSE (flow.processor().isProcessing);

    // The next window offers Process again.
    auto& reopened = flow.harness.open();
    EXPECT_TRUE (reopened.processButton().isEnabled());
    EXPECT_EQ (flow.processor().statusMessage, "");
}

TEST (ProcessButton, LogOutDuringTheCheckSendsNothingAndEndsTheProcessing)
{
    struct Row
    {
        const char* name;
        bool logsInAgain;
    };

    // The check's success must not send the take with the window's emptied account, nor with the
    // account of a login made after the click.
    const Row rows[] = {
        { "Log Out", false },
        { "Log Out, then another user logs in", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        LocalService service;
        service.useAsServiceBaseUrls();
        const auto otherToken = service.createUser ("other", "other@example.test", "yelt-other-1000", 1000);
        ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
        auto& editor = flow.editor();
        auto& processor = flow.processor();

        service.addFault (LocalService::object ({ { "path", "/api" } }), LocalService::object ({ { "kind", "delay" }, { "ms", 1000 } }));
        flow.clickProcess();
        ASSERT_TRUE (processor.isProcessing);

        editor.topPanel.dropdownMenuResult (TopPanel::logOutItemId);
        ASSERT_FALSE (editor.loggedIn);

        if (row.logsInAgain)
        {
            editor.onLoginSuccess ("other", otherToken, {}, {});
            ASSERT_TRUE (editor.loggedIn);
        }

        ASSERT_TRUE (processor.isProcessing); // the check has not answered yet

        waitForRequests();
        waitForUploadEnd (processor);

        EXPECT_EQ (submits (service), 0);
        EXPECT_FALSE (processor.isProcessing);
        EXPECT_FALSE (processor.prevProc.load());
        EXPECT_EQ (editor.loggedIn, row.logsInAgain);
        EXPECT_EQ (editor.loginComponent != nullptr, ! row.logsInAgain);
        EXPECT_TRUE (editor.uploadWav.isEmpty());

        // As after a render with nothing to send: the take can be processed by the window's session.
        EXPECT_TRUE (editor.processButton().isEnabled());
        EXPECT_TRUE (editor.recordButton().isEnabled());
        EXPECT_TRUE (editor.libraryButton().isEnabled());
        EXPECT_TRUE (editor.topPanel.menuButton->isEnabled());
        EXPECT_TRUE (editor.topPanel.muteButton.isEnabled());
        EXPECT_TRUE (editor.transposeSlider.isEnabled());
        EXPECT_TRUE (editor.timingSlider.isEnabled());
    }
}

TEST (ProcessButton, AWindowReopenedDuringTheUploadShowsItAndGetsItsEnd)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    service.addFault (LocalService::object ({ { "path", "/api/submit" } }), LocalService::object ({ { "kind", "delay" }, { "ms", 1000 } }));

    ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
    auto& processor = flow.processor();
    flow.clickProcess();
    ASSERT_TRUE (runMessagesUntil ([&] { return UploadPool::getInstance()->isUploadingFor (processor); }, 15000));

    // A leftover processing state is ended by a new window only when no upload runs: this one does.
    auto& reopened = flow.harness.open();
    EXPECT_TRUE (processor.isProcessing);
    EXPECT_FALSE (reopened.processButton().isEnabled());
    EXPECT_FALSE (reopened.recordButton().isEnabled());
    EXPECT_FALSE (reopened.libraryButton().isEnabled());

    waitForUploadEnd (processor);
    EXPECT_TRUE (processor.prevProc.load());
    EXPECT_TRUE (reopened.processButton().isEnabled());
    EXPECT_TRUE (reopened.recordButton().isEnabled());
    EXPECT_TRUE (reopened.libraryButton().isEnabled());
}

TEST (ProcessButton, ATakeArmedBeforeTheClickThatBeginsDuringTheUploadKeepsItsOwnSound)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    service.addFault (LocalService::object ({ { "path", "/api/submit" } }), LocalService::object ({ { "kind", "delay" }, { "ms", 500 } }));

    ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
    auto& editor = flow.editor();
    auto& processor = flow.processor();

    // Armed again, then Process: the record button is locked, the arming stays.
    PeerMouse (editor).click (centreOf (editor.recordButton(), editor));
    ASSERT_TRUE (processor.recordArmed.load());
    flow.clickProcess();
    ASSERT_TRUE (runMessagesUntil ([&] { return UploadPool::getInstance()->isUploadingFor (processor); }, 15000));

    for (juce::int64 position = 96000; position < 96000 + 6 * 512; position += 512)
        flow.harness.playBlock (position);
    drainMessages();
    ASSERT_TRUE (processor.recordData.load());

    waitForUploadEnd (processor);

    // The new take goes on recording with its input, and Process waits for its end; the menu
    // (Log Out, the window sizes) and the mute button stay as the take has them.
    EXPECT_TRUE (processor.recordData.load());
    EXPECT_FALSE (processor.prevProc.load());
    EXPECT_EQ (processor.postCloudInputBuffer.getNumSamples(), 0);
    EXPECT_FALSE (editor.processButton().isEnabled());
    EXPECT_TRUE (editor.recordButton().isEnabled());
    EXPECT_FALSE (editor.topPanel.menuButton->isEnabled());
    EXPECT_FALSE (editor.topPanel.muteButton.isEnabled());
    EXPECT_FALSE (editor.topPanel.muteButton.isVisible());
    EXPECT_TRUE (processor.statusMessage.startsWith (AudioPluginAudioProcessor::newerTakeResultSavedText));

    const auto results = processor.getBaseFolder().getChildFile ("Processed").findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (results.size(), 1);
    EXPECT_TRUE (processor.statusMessage.endsWith (results[0].getFileName()));

    // Its end offers Process for it, and gives the menu and the mute button back.
    PeerMouse (editor).click (centreOf (editor.recordButton(), editor));
    drainMessages();
    EXPECT_FALSE (processor.recordData.load());
    EXPECT_TRUE (editor.processButton().isEnabled());
    EXPECT_TRUE (editor.topPanel.menuButton->isEnabled());
    EXPECT_TRUE (editor.topPanel.muteButton.isEnabled());
}

TEST (ProcessButton, ATakeArmedBeforeTheClickThatBeginsDuringTheCheckIsNotSentAndLeavesTheControlsAsItsStateHasThem)
{
    const juce::String offline = AudioPluginAudioProcessor::offlineText;

    struct Row
    {
        const char* name;
        bool checkAnswers;
        bool hostStopsTheTake;
        juce::String status;
        juce::String libraryCaption;
    };

    // The take locks the menu (Log Out, the window sizes) and hides the mute button while it records;
    // one the host stopped during a check that then fails leaves nothing locked. (Stopped during a
    // check that answers, it is the take on hand, and its upload's end gives the controls back.)
    const Row rows[] = {
        { "check answers, take still recording", true,  false, "",      "Show Voice Library" },
        { "check fails, take still recording",   false, false, offline, "Retry Connection" },
        { "check fails, host stopped the take",  false, true,  offline, "Retry Connection" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        LocalService service;
        service.useAsServiceBaseUrls();
        ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
        auto& editor = flow.editor();
        auto& processor = flow.processor();

        // The check answers (or, held and closed without a reply, fails) after the take's steps.
        service.addFault (LocalService::object ({ { "path", "/api" } }),
                          row.checkAnswers ? LocalService::object ({ { "kind", "delay" }, { "ms", 1000 } })
                                           : LocalService::object ({ { "kind", "hang" }, { "max_seconds", 1 } }));

        PeerMouse (editor).click (centreOf (editor.recordButton(), editor));
        flow.clickProcess();

        juce::int64 position = 96000;
        for (; position < 96000 + 6 * 512; position += 512)
            flow.harness.playBlock (position);
        drainMessages();
        ASSERT_TRUE (processor.recordData.load());

        if (row.hostStopsTheTake)
        {
            flow.harness.playBlock (position, false);
            drainMessages();
            ASSERT_FALSE (processor.recordData.load());
        }

        ASSERT_TRUE (processor.isProcessing); // the check has not answered yet

        waitForRequests();
        waitForUploadEnd (processor);

        const bool recording = ! row.hostStopsTheTake;
        EXPECT_EQ (submits (service), 0);
        EXPECT_FALSE (processor.isProcessing);
        EXPECT_EQ (processor.recordData.load(), recording);
        EXPECT_EQ (processor.statusMessage, row.status);
        EXPECT_EQ (editor.processButton().isEnabled(), ! recording);
        EXPECT_TRUE (editor.recordButton().isEnabled());
        EXPECT_TRUE (editor.libraryButton().isEnabled());
        EXPECT_EQ (editor.libraryButton().getText(), row.libraryCaption);
        EXPECT_EQ (editor.topPanel.menuButton->isEnabled(), ! recording);
        EXPECT_EQ (editor.topPanel.muteButton.isEnabled(), ! recording);
    }
}

//==============================================================================
TEST (VoiceLibraryButton, ADoubleClickStartsOneCheckAndAFailedOneIsRetriedByTheNextClick)
{
    LocalService service;
    service.useAsServiceBaseUrls();

    ProcessFlow flow (Wrapper::wrapperType_VST3, Take::none, &service);
    auto& editor = flow.editor();

    // The service reads each check and closes without a reply: no connection.
    service.addFault (LocalService::object ({ { "path", "/api" } }), LocalService::object ({ { "kind", "close" } }), 2);

    PeerMouse mouse (editor);
    const auto centre = centreOf (editor.libraryButton(), editor);
    mouse.click (centre);
    mouse.click (centre);
    waitForRequests();

    EXPECT_EQ (flow.checksSinceOpen (service), 1);
    EXPECT_EQ (editor.libraryButton().getText(), "Retry Connection");
    EXPECT_TRUE (editor.libraryButton().isEnabled());
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_FALSE (editor.initialCheckPerformed);
    EXPECT_EQ (flow.processor().statusMessage, AudioPluginAudioProcessor::offlineText);

    // Still no first successful check: the next click checks again, and still shows nothing.
    flow.clickLibrary();
    waitForRequests();
    EXPECT_EQ (flow.checksSinceOpen (service), 2);
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_EQ (editor.libraryButton().getText(), "Retry Connection");
}

TEST (VoiceLibraryButton, OfflineAfterTheFirstCheckTheRetryChecksInsteadOfOpening)
{
    LocalService service;
    service.useAsServiceBaseUrls();
    ProcessFlow flow (Wrapper::wrapperType_VST3, Take::recorded, &service);
    auto& editor = flow.editor();
    auto& processor = flow.processor();

    // The first check succeeded earlier; a failed Process check since then offers a retry.
    editor.initialCheckPerformed = true;
    service.addFault (LocalService::object ({ { "path", "/api" } }), LocalService::object ({ { "kind", "close" } }), 2);
    flow.clickProcess();
    waitForRequests();
    ASSERT_EQ (editor.libraryButton().getText(), "Retry Connection");
    ASSERT_FALSE (processor.internetConnected);

    // Still offline: the retry shows no browser and leaves the caption to the check.
    flow.clickLibrary();
    waitForRequests();
    EXPECT_EQ (flow.checksSinceOpen (service), 2);
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_EQ (editor.libraryButton().getText(), "Retry Connection");

    // Back online: the retry offers the library and Process again, and still shows no browser.
    flow.clickLibrary();
    waitForRequests();
    EXPECT_EQ (flow.checksSinceOpen (service), 3);
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_EQ (editor.libraryButton().getText(), "Show Voice Library");
    EXPECT_TRUE (editor.libraryButton().isEnabled());
    EXPECT_TRUE (editor.processButton().isEnabled());
}

TEST (VoiceLibrary, AChosenVoiceIsDecodedShownAndDecidesWhetherProcessIsOffered)
{
    EditorHarness harness;
    auto& editor = harness.open();
    auto& processor = harness.processor();

    // A take, so that only the voice decides.
    PeerMouse (editor).click (centreOf (editor.recordButton(), editor));
    for (juce::int64 position = 0; position < 10 * 512; position += 512)
        harness.playBlock (position);
    PeerMouse (editor).click (centreOf (editor.recordButton(), editor));
    drainMessages();

    struct Row
    {
        const char* link;
        int cps;
        const char* voice;
        int chosenCps;
        bool processEnabled;
    };

    // A name with a control character changes nothing (the choice before it stays); a rate is held
    // within what the cost line shows.
    const Row rows[] = {
        { "Warm", 3, "Warm", 3, true },
        { "My%20Voice", 2, "My Voice", 2, true },
        { "Bright+%2B1", 5, "Bright +1", 5, true },
        { "Bad%0AName", 9, "Bright +1", 5, true },
        { "Warm", 2'000'000'000, "Warm", 1'000'000, true },
        { "Warm", -4, "Warm", 0, true },
        { "", 0, "", 0, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.link);
        editor.onVoiceSelected (row.link, row.cps);
        editor.onVoiceChosen();

        EXPECT_EQ (processor.getVoiceChoice().voice, row.voice);
        EXPECT_EQ (processor.getVoiceChoice().cps, row.chosenCps);
        EXPECT_EQ (editor.voiceLabel.getText(), "Voice: " + juce::String (row.voice));
        EXPECT_EQ (editor.processButton().isEnabled(), row.processEnabled);
    }
}

TEST (StandaloneRestart, AFileOpenedAfterAProcessedOneComesBackWithoutTheEarlierResult)
{
    // As a new user tries it: process a file with one voice, choose another voice, open another
    // file, quit, start again.
    LocalService service;
    service.useAsServiceBaseUrls();
    ProcessFlow flow (Wrapper::wrapperType_Standalone, Take::openedFile, &service);
    flow.clickProcess();
    waitForRequests();
    waitForUploadEnd (flow.processor());

    ASSERT_TRUE (flow.processor().prevProc.load());
    const juce::File earlierResult (flow.processor().processedRecordingFilePath);
    ASSERT_TRUE (earlierResult.existsAsFile());

    flow.editor().onVoiceSelected ("Second%20Voice", 2);
    const auto otherFile = flow.harness.home.getHome().getChildFile ("other.wav");
    ASSERT_TRUE (writeToneFile (flow.harness.home.getHome()).moveFileTo (otherFile));
    flow.editor().bottomPanel.buttonGroup.fileChosen (otherFile);
    drainMessages();

    // Quit: the Standalone keeps the state and closes the window.
    juce::MemoryBlock state;
    flow.processor().getStateInformation (state);
    flow.harness.close();

    // Start again, in the same home, logged in.
    AudioPluginAudioProcessor restarted;
    restarted.setStateInformation (state.getData(), (int) state.getSize());
    std::unique_ptr<AudioPluginAudioProcessorEditor> window (dynamic_cast<AudioPluginAudioProcessorEditor*> (restarted.createEditor()));
    ASSERT_NE (window, nullptr);
    {
        ScopedOnDesktop onDesktop (*window, window->getBounds().withPosition (20, 20));
        waitForRequests();

        EXPECT_EQ (restarted.postCloudInputBuffer.getNumSamples(), 0) << "the earlier take's converted audio";
        EXPECT_FALSE (restarted.prevProc.load());
        EXPECT_FALSE (restarted.muteProcessed.load());
        EXPECT_EQ (window->voiceLabel.getText(), "Voice: Second Voice");
        EXPECT_FALSE (window->processButton().isEnabled()) << "the opened file is not kept";

        // Opened again, it goes to the later voice.
        window->bottomPanel.buttonGroup.fileChosen (otherFile);
        drainMessages();
        EXPECT_TRUE (window->processButton().isEnabled());
    }

    window.reset();
    drainMessages();
    EXPECT_TRUE (earlierResult.existsAsFile()) << "the earlier result stays on disk";
}

TEST (VoiceLibrary, ClosingAPaymentPageStepsBackToTheLibrary)
{
    EditorHarness harness;
    auto& editor = harness.open();

    editor.voiceLibraryLoaded = false; // a payment page is the browser's current page
    editor.hideWebBrowser();

    EXPECT_TRUE (editor.voiceLibraryLoaded);
    EXPECT_EQ (editor.libraryButton().getText(), "Show Voice Library");
    EXPECT_FALSE (editor.webVoiceBrowser.isVisible());
    EXPECT_TRUE (editor.visualizer.isVisible());
}

} // namespace
