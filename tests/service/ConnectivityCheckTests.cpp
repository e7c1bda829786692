// The connectivity check: step order, the flag it leaves, what it does to the editor and when the
// caller hears back, against the local service and a closed port.

#include "UploadFixture.h"

#include "service/ConnectivityCheck.h"

using namespace yelt::test;
using Call = RecordingEditorHooks::Call;

namespace
{
    /** What the caller's callbacks saw. */
    struct Heard
    {
        // Exactly one of the two callbacks should run, and only once.
        int successes = 0, failures = 0;
        juce::String failureText;
        // internetConnected as read inside the callback, showing whether the flag was set before
        // the caller heard.
        bool connectedWhenCalled = false;
        // Size of the editor's call list when the callback ran, used to tell which editor steps
        // came before it.
        size_t editorCallsBefore = 0;
    };
}

class ConnectivityCheckTest : public UploadFixture
{
protected:
    /** Runs one check to its end (the caller's callback, or the editor's last step). */
    Heard check (bool forLoginUi)
    {
        // Both callbacks capture heard by reference, so check() waits for them before returning
        // it.
        Heard heard;
        auto* p = processor.get();
        auto* editor = &hooks;

        p->checkInternetConnectionAndSetupBrowser (
            [&heard, p, editor]
            {
                ++heard.successes;
                heard.connectedWhenCalled = p->internetConnected.load();
                heard.editorCallsBefore = editor->calls.size();
            },
            [&heard, p, editor] (const juce::String& text)
            {
                ++heard.failures;
                heard.failureText = text;
                heard.connectedWhenCalled = p->internetConnected.load();
                heard.editorCallsBefore = editor->calls.size();
            },
            forLoginUi);

        // Pumps messages until either callback has run, for at most 30 seconds.
        runMessagesUntil ([&heard] { return heard.successes + heard.failures > 0; }, 30000);
        // The first callback is not the end for the login-screen rows: loginPagesLoaded comes
        // after it, so hooks are read only once the checks are done.
        waitForChecks();
        return heard;
    }

    void pointAtClosedPort()
    {
        // The base URLs now lead to a loopback port with no listener. The caller restores them
        // with useAsServiceBaseUrls.
        const auto closed = "http://127.0.0.1:" + juce::String (LocalService::findClosedPort());
        yelt::overrideServiceBaseUrlsForTesting (closed + "/api", closed);
    }
};

TEST_F (ConnectivityCheckTest, OutcomeStepsAndCallbackForEveryCallerAndService)
{
    // A 500 reply with an HTML body; the rows using it expect reachable.
    const auto html500 = LocalService::object ({ { "kind", "reply" }, { "status", 500 }, { "content_type", "text/html" }, { "body", "<h1>down</h1>" } });

    struct Case
    {
        const char* name;
        bool forLoginUi;
        // answers: the service replies normally. answers500: /api gets html500. unreachable: the
        // URLs point at a closed port.
        enum { answers, answers500, unreachable } service;
        std::vector<Call> editorSteps;
        // The statusMessage expected afterwards. The login-screen rows leave "earlier text"
        // untouched, even when offline.
        juce::String status;
        // With the editor reporting logged out, the reachable player row expects no library load
        // and no account update.
        bool loggedIn = true;
    };

    const Case cases[] = {
        { "player, reachable", false, Case::answers,
          { Call::connectivityCheckStarted, Call::loadVoiceLibrary, Call::doUpdateAccountInfoClearingStatus, Call::statusChanged }, "" },
        { "player, 500 HTML counts as reachable", false, Case::answers500,
          { Call::connectivityCheckStarted, Call::loadVoiceLibrary, Call::doUpdateAccountInfoClearingStatus, Call::statusChanged }, "" },
        { "player, unreachable", false, Case::unreachable,
          { Call::connectivityCheckStarted, Call::connectivityCheckFailed }, AudioPluginAudioProcessor::offlineText },
        { "player, reachable, logged out meanwhile", false, Case::answers,
          { Call::connectivityCheckStarted, Call::statusChanged }, "", false },
        { "login screens, reachable", true, Case::answers, { Call::loginPagesLoaded }, "earlier text" },
        { "login screens, 500 HTML", true, Case::answers500, { Call::loginPagesLoaded }, "earlier text" },
        { "login screens, unreachable", true, Case::unreachable, {}, "earlier text" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row starts with a clean service, restored URLs and reset editor and processor
        // state, so rows do not leak into each other.
        service->reset();
        service->useAsServiceBaseUrls();
        hooks.calls.clear();
        hooks.voiceLibraryLoaded = false;
        hooks.loggedIn = c.loggedIn;
        hooks.libraryTokens.clear();
        processor->statusMessage = "earlier text";
        processor->accessToken = "token-of-the-processor";
        // Starts the flag opposite to the expected outcome, so the later check of
        // internetConnected proves the check wrote it.
        processor->internetConnected = c.service == Case::unreachable;

        if (c.service == Case::answers500)
            service->addFault (LocalService::object ({ { "path", "/api" } }), html500);
        else if (c.service == Case::unreachable)
            pointAtClosedPort();

        const auto heard = check (c.forLoginUi);
        const bool reachable = c.service != Case::unreachable;

        EXPECT_EQ (heard.successes, reachable ? 1 : 0);
        EXPECT_EQ (heard.failures, reachable ? 0 : 1);
        EXPECT_EQ (heard.connectedWhenCalled, reachable) << "internetConnected holds the outcome before the callback";
        EXPECT_EQ (processor->internetConnected.load(), reachable);

        if (! reachable)
        {
            // The failure text is the request layer's message for a request that could not be
            // made.
            EXPECT_EQ (heard.failureText, "failed to make request");
        }

        // Compares the whole ordered list, so an extra, missing or reordered step fails.
        EXPECT_EQ (hooks.calls, c.editorSteps);
        EXPECT_EQ (processor->statusMessage, c.status);

        // The editor's steps for an outcome come before the caller hears of it; marking the login
        // pages loaded comes after.
        const auto loginPagesStep = c.forLoginUi && reachable ? 1u : 0u;
        // Example: the reachable player row has 4 steps, all before the callback, so
        // editorCallsBefore must be 4. The reachable login-screen row has 1 step that comes after,
        // so 1 - 1 = 0.
        EXPECT_EQ (heard.editorCallsBefore, c.editorSteps.size() - loginPagesStep);

        // Whenever the library loads, it must receive the processor's access token.
        if (hooks.count (Call::loadVoiceLibrary) > 0)
        {
            EXPECT_EQ (hooks.libraryTokens, juce::StringArray ("token-of-the-processor"));
        }
    }

    // The unreachable rows left the URLs at a closed port; restore them.
    service->useAsServiceBaseUrls();
}

TEST_F (ConnectivityCheckTest, AnyReplyHeadMeansReachableWhateverFollowsIt)
{
    // Short enough that the offline rows end soon, long enough for a reply head from a loaded
    // sanitizer build. A check that waited for the body would end offline at this bound (or at
    // the reply cap) on the rows whose body is large, endless or stalled.
    processor->connectivityCheckTimeoutMs = 3000;

    const auto action = [] (const char* kind) { return LocalService::object ({ { "kind", kind }, { "max_seconds", 60 } }); };

    struct Case
    {
        const char* name;
        juce::var fault;       // void: nothing listens on the port
        bool reachable;
        bool serverGoesOn;     // the server would send or wait for ever if the client stayed
    };

    // Four rows send a reply head and must count as reachable: huge, endless, stalled after the
    // head, and a 500. Three never complete a head and must count as offline. 2 << 20 is 2,097,152
    // bytes, the 2 MiB of the first row.
    const Case cases[] = {
        { "a 2 MiB body", LocalService::object ({ { "kind", "huge" }, { "bytes", 2 << 20 } }), true, false },
        { "an endless chunked body", LocalService::object ({ { "kind", "endless" } }), true, true },
        { "a body that stalls after the head", action ("stall_body"), true, true },
        { "a 500 with an HTML body", LocalService::object ({ { "kind", "reply" }, { "status", 500 }, { "content_type", "text/html" },
                                                            { "body", "<html><body>Internal Server Error</body></html>" } }), true, false },
        { "a refused port", {}, false, false },
        { "a server that accepts and never answers", action ("hang"), false, true },
        { "a status line, then a stall inside the headers", action ("stall_head"), false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        service->useAsServiceBaseUrls();
        // Starts the flag opposite to the expected outcome, so line-by-line success is not
        // inherited from the previous row.
        processor->internetConnected = ! c.reachable;

        if (c.fault.isVoid())
            pointAtClosedPort();
        else
            ASSERT_EQ (service->addFault (LocalService::object ({ { "path", "/api" } }), c.fault)["status"].toString(), "ok");

        const auto heard = check (false);

        EXPECT_EQ (heard.successes, c.reachable ? 1 : 0);
        EXPECT_EQ (heard.failures, c.reachable ? 0 : 1);
        EXPECT_EQ (processor->internetConnected.load(), c.reachable);
        // An offline outcome leaves offlineText as the status; a reachable one clears it.
        EXPECT_EQ (processor->statusMessage, juce::String (c.reachable ? "" : AudioPluginAudioProcessor::offlineText));

        // The connection is dropped and the request's thread ends, whatever the server still sends.
        EXPECT_TRUE (requestsFinished());

        if (c.serverGoesOn)
        {
            // Finds the log entry of the request that met the fault, where the service records how
            // the fault ended.
            const auto fault = [this]
            {
                for (const auto& entry : service->requestLog())
                    if (entry["fault"].isObject())
                        return entry["fault"];

                return juce::var();
            };

            // Polls up to 200 times 50 ms, about 10 seconds, for the service to record that the
            // client closed the connection.
            for (int i = 0; i < 200 && fault()["outcome"] != juce::var ("client closed"); ++i)
                juce::Thread::sleep (50);

            EXPECT_EQ (fault()["outcome"].toString(), "client closed") << "the server still has a client";
        }
    }

    // Restores the URLs, which the refused-port row pointed elsewhere.
    service->useAsServiceBaseUrls();
}

TEST_F (ConnectivityCheckTest, LibraryLoadsOnceWhileTheStatusClearsEveryTime)
{
    // Two checks in a row, each starting from an upload failure message.
    for (int i = 0; i < 2; ++i)
    {
        processor->statusMessage = "An upload failed.";
        const auto heard = check (false);
        EXPECT_EQ (heard.successes, 1);
        EXPECT_EQ (processor->statusMessage, "");
    }

    // The second success skips the library load and the account update, while the start of a check
    // is recorded both times.
    EXPECT_EQ (hooks.count (Call::loadVoiceLibrary), 1);
    EXPECT_EQ (hooks.count (Call::doUpdateAccountInfoClearingStatus), 1);
    EXPECT_EQ (hooks.count (Call::connectivityCheckStarted), 2);

    // A payment page put into the library's view: the next success loads the library again.
    hooks.voiceLibraryLoaded = false;
    check (false);
    EXPECT_EQ (hooks.count (Call::loadVoiceLibrary), 2);
}

TEST_F (ConnectivityCheckTest, NoCallbacksStillUpdateTheFlagAndTheEditor)
{
    pointAtClosedPort();
    processor->internetConnected = true;
    // Empty std::function callbacks: the check runs with no caller to answer.
    processor->checkInternetConnectionAndSetupBrowser ({}, {}, false);
    // With no callback to wait for, the editor's failed step is the sign the check ended.
    ASSERT_TRUE (runMessagesUntil ([this] { return hooks.count (Call::connectivityCheckFailed) == 1; }, 30000));
    EXPECT_FALSE (processor->internetConnected.load());
    EXPECT_EQ (processor->statusMessage, AudioPluginAudioProcessor::offlineText);

    service->useAsServiceBaseUrls();
    processor->checkInternetConnectionAndSetupBrowser ({}, {}, false);
    // On success the flag is the sign to wait for; waitForChecks then lets the check finish before
    // the status is read.
    ASSERT_TRUE (runMessagesUntil ([this] { return processor->internetConnected.load(); }, 30000));
    waitForChecks();
    EXPECT_EQ (processor->statusMessage, "");
}

TEST_F (ConnectivityCheckTest, EditorClosedOrProcessorGoneBeforeTheOutcome)
{
    // A slow answer, so the outcome arrives after the window has closed.
    service->addFault (LocalService::object ({ { "path", "/api" } }), LocalService::object ({ { "kind", "delay" }, { "ms", 500 } }));

    // One counter for both callbacks, so any answer at all shows.
    int heard = 0;
    processor->internetConnected = false;
    processor->checkInternetConnectionAndSetupBrowser ([&heard] { ++heard; }, [&heard] (const juce::String&) { ++heard; }, false);
    // Clearing editorRef right after the start stands for closing the window while the 500 ms
    // delayed reply is pending.
    processor->editorRef = nullptr;
    waitForChecks();

    EXPECT_EQ (heard, 0) << "nobody is left to hear the outcome";
    EXPECT_TRUE (processor->internetConnected.load()) << "the flag is still updated";
    EXPECT_TRUE (hooks.calls.empty());

    // A new editor's check behaves normally.
    RecordingEditorHooks reopened;
    // A new editor gets its own steps and its caller's callback.
    processor->editorRef = &reopened;
    processor->checkInternetConnectionAndSetupBrowser ([&heard] { ++heard; }, {}, false);
    waitForChecks();
    EXPECT_EQ (heard, 1);
    EXPECT_EQ (reopened.count (Call::loadVoiceLibrary), 1);

    // The processor goes while its check runs: nothing runs at all.
    service->addFault (LocalService::object ({ { "path", "/api" } }), LocalService::object ({ { "kind", "delay" }, { "ms", 500 } }));
    // The processor is destroyed while this check waits on the delay, so heard must stay at the 1
    // from the part before.
    processor->checkInternetConnectionAndSetupBrowser ([&heard] { ++heard; }, [&heard] (const juce::String&) { ++heard; }, false);
    processor->editorRef = nullptr;
    processor.reset();
    waitForChecks();
    EXPECT_EQ (heard, 1);
}

TEST_F (ConnectivityCheckTest, TheCheckAnswersItsOwnerOnTheMessageThreadOnlyWhileTheOwnerExists)
{
    // Any owner will do: the check knows nothing of the processor.
    struct Owner
    {
        // Each outcome the callback received, and whether it ran on the message thread.
        std::vector<yelt::ConnectivityCheck::Outcome> heard;
        bool onMessageThread = false;
        // Lets a juce::WeakReference notice the Owner's destruction, which the owner-gone row
        // depends on.
        JUCE_DECLARE_WEAK_REFERENCEABLE (Owner)
    };

    struct Case { const char* name; bool reachable; bool ownerGone; };

    for (const auto& c : { Case { "reachable", true, false }, Case { "unreachable", false, false },
                           Case { "owner gone before the answer", true, true } })
    {
        SCOPED_TRACE (c.name);
        service->reset();
        service->useAsServiceBaseUrls();

        if (! c.reachable)
            pointAtClosedPort();

        auto owner = std::make_unique<Owner>();
        int answers = 0;

        // 3000 ms timeout. The callback receives the owner itself along with the outcome.
        yelt::ConnectivityCheck::start (*owner, 3000, [&answers] (Owner& o, const yelt::ConnectivityCheck::Outcome& outcome)
        {
            ++answers;
            o.heard.push_back (outcome);
            o.onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });

        // Destroys the owner right after the start, before any answer can arrive.
        if (c.ownerGone)
            owner.reset();

        // waitForChecks lets the request end; drainMessages then delivers whatever the check
        // posted to the message thread.
        waitForChecks();
        drainMessages();

        EXPECT_EQ (answers, c.ownerGone ? 0 : 1);

        // Inspects only the rows that still have an owner and got their one answer.
        if (owner != nullptr && answers == 1)
        {
            EXPECT_EQ (owner->heard[0].reachable, c.reachable);
            // A reachable outcome carries an empty failure text.
            EXPECT_EQ (owner->heard[0].failureText, c.reachable ? juce::String() : juce::String ("failed to make request"));
            EXPECT_TRUE (owner->onMessageThread);
        }
    }

    service->useAsServiceBaseUrls();
}
