// The request thread and its owner against the local service's fault modes.

#include "LocalServiceSuite.h"

#include "service/RequesterPool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using yelt::test::LocalService;
using yelt::test::LocalServiceSuite;

namespace
{
    constexpr int callbackTimeoutMs = 30000;

    /** Records the callbacks of one request. */
    class Outcome
    {
    public:
        RequesterCallback success() { return [this] (juce::String text) { record (true, std::move (text)); }; }
        RequesterCallback failure() { return [this] (juce::String text) { record (false, std::move (text)); }; }

        bool waitForCallback() { return called.wait (callbackTimeoutMs); }

        int successes() const { const std::scoped_lock l (lock); return numSuccesses; }
        int failures() const  { const std::scoped_lock l (lock); return numFailures; }
        juce::String text() const { const std::scoped_lock l (lock); return lastText; }

    private:
        void record (bool succeeded, juce::String text)
        {
            {
                const std::scoped_lock l (lock);
                (succeeded ? numSuccesses : numFailures)++;
                lastText = std::move (text);
            }

            called.signal();
        }

        mutable std::mutex lock;
        int numSuccesses = 0, numFailures = 0;
        juce::String lastText;
        juce::WaitableEvent called { true };
    };

    juce::MemoryBlock utf8 (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

    juce::var reply (int status, const char* contentType, const juce::String& body)
    {
        return LocalService::object ({ { "kind", "reply" }, { "status", status },
                                       { "content_type", contentType }, { "body", body } });
    }

    juce::var kind (const char* name) { return LocalService::object ({ { "kind", name } }); }

    const juce::String normalConnectivityReply = R"({"status": "ok"})";
    const juce::String failureText = ThreadedRequester::failureText;
}

//==============================================================================
class RequesterTest : public LocalServiceSuite
{
protected:
    void TearDown() override
    {
        // Releases hanging faults, then makes sure no request thread outlives the test.
        service->reset();
        EXPECT_TRUE (pool.shutdown());
    }

    std::unique_ptr<ThreadedRequester> makeRequester (Outcome& outcome, const juce::String& url, juce::MemoryBlock body = {})
    {
        auto requester = std::make_unique<ThreadedRequester> (url, std::move (body), outcome.success(), outcome.failure());
        // Short enough for the silent-server case, long enough for a loaded sanitizer build.
        requester->requestTimeoutMs = 3000;
        return requester;
    }

    /** Runs one request to completion: its callback ran and its thread ended. */
    void runToCompletion (Outcome& outcome, std::unique_ptr<ThreadedRequester> requester)
    {
        auto* raw = requester.get();
        pool.start (std::move (requester));
        ASSERT_TRUE (outcome.waitForCallback());
        EXPECT_TRUE (raw->waitForThreadToExit (callbackTimeoutMs));
    }

    RequesterPool pool;
};

//==============================================================================
TEST_F (RequesterTest, DeliversWhatTheServiceSends)
{
    const auto nonAscii = juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab \xe2\x9c\x93"));
    const auto html = juce::String ("<html><body>Not here</body></html>");
    const auto largest = juce::String::repeatedString ("a", ThreadedRequester::maxReplyBytes);

    struct Case
    {
        const char* name;
        juce::var fault;          // void: the service answers normally
        bool toClosedPort;
        bool succeeds;
        juce::String text;
    };

    const Case cases[] = {
        { "200 JSON", reply (200, "application/json", R"({"status":"success","balance":5})"), false, true, R"({"status":"success","balance":5})" },
        { "normal reply", {}, false, true, normalConnectivityReply },
        { "UTF-8 text", reply (200, "text/plain; charset=utf-8", nonAscii), false, true, nonAscii },
        { "404 HTML", reply (404, "text/html", html), false, true, html },
        { "500 HTML", reply (500, "text/html", html), false, true, html },
        { "empty body", reply (200, "application/json", ""), false, true, "" },
        { "chunked", kind ("chunked"), false, true, normalConnectivityReply },
        { "delayed", LocalService::object ({ { "kind", "delay" }, { "ms", 300 } }), false, true, normalConnectivityReply },
        { "exactly the largest reply", reply (200, "text/plain", largest), false, true, largest },
        { "refused port", {}, true, false, failureText },
        { "closed without reply", kind ("close"), false, false, failureText },
        { "silent server", LocalService::object ({ { "kind", "hang" }, { "max_seconds", 60 } }), false, false, failureText },
        { "truncated", LocalService::object ({ { "kind", "truncate" }, { "fraction", 0.5 } }), false, false, failureText },
        { "one byte too large", reply (200, "text/plain", largest + "a"), false, false, failureText },
        { "huge without length", LocalService::object ({ { "kind", "huge" }, { "bytes", 8 << 20 }, { "chunked", true } }), false, false, failureText },
        { "huge with length", LocalService::object ({ { "kind", "huge" }, { "bytes", 8 << 20 } }), false, false, failureText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();

        if (! c.fault.isVoid())
        {
            ASSERT_EQ (service->addFault (LocalService::object ({ { "path", "/api" } }), c.fault)["status"].toString(), "ok");
        }

        const auto url = c.toClosedPort ? "http://127.0.0.1:" + juce::String (LocalService::findClosedPort()) + "/api"
                                        : service->getApiUrl();
        Outcome outcome;
        auto requester = makeRequester (outcome, url, utf8 ("probe=1"));

        // Only the silent server is ended by the request time-out. Every other case ends by what
        // the service sends, and must not race the short time-out while a loaded sanitizer build
        // reads it (the largest reply is a megabyte through curl).
        if (c.fault["kind"].toString() != "hang")
            requester->requestTimeoutMs = ThreadedRequester::defaultRequestTimeoutMs;

        runToCompletion (outcome, std::move (requester));

        EXPECT_EQ (outcome.successes(), c.succeeds ? 1 : 0);
        EXPECT_EQ (outcome.failures(), c.succeeds ? 0 : 1);
        EXPECT_EQ (outcome.text().length(), c.text.length());
        EXPECT_TRUE (outcome.text() == c.text);
    }
}

TEST_F (RequesterTest, RedirectsAsCurlHandlesThem)
{
    // The probe never follows a redirect; the POST proper would follow up to five, but with curl
    // neither kind gets through. A 302 becomes a GET of the new address that still announces the
    // old body length: the service waits for a body that never comes, until the request time-out.
    // A 307 must re-send the body, which curl cannot rewind here: it fails at once.
    struct Case { const char* name; int status; };

    for (const auto& c : { Case { "302", 302 }, Case { "307", 307 } })
    {
        SCOPED_TRACE (c.name);
        service->reset();
        service->addFault (LocalService::object ({ { "method", "*" }, { "path", "/api/moved" } }),
                           LocalService::object ({ { "kind", "redirect" }, { "status", c.status }, { "location", "/api" } }),
                           2);
        Outcome outcome;
        runToCompletion (outcome, makeRequester (outcome, service->getApiUrl() + "/moved", utf8 ("x=1")));

        EXPECT_EQ (outcome.successes(), 0);
        EXPECT_EQ (outcome.failures(), 1);
        EXPECT_EQ (outcome.text(), failureText);

        const auto log = service->requestLog();
        ASSERT_GE (log.size(), 2);
        EXPECT_EQ (log[0]["method"].toString(), "GET");
        EXPECT_EQ (log[0]["path"].toString(), "/api/moved");
        EXPECT_EQ (log[1]["method"].toString(), "POST");
        EXPECT_EQ (log[1]["path"].toString(), "/api/moved");

        // No request reached the redirect's target whole.
        for (int i = 2; i < log.size(); ++i)
            EXPECT_NE (log[i]["method"].toString(), "POST");
    }
}

TEST_F (RequesterTest, SendsTheProbeThenTheFormEncodedPost)
{
    const auto body = juce::String (juce::CharPointer_UTF8 ("{\"name\": \"Zo\xc3\xab \xe5\xa3\xb0\"}"));

    struct Case { const char* name; juce::MemoryBlock body; bool noBody; size_t expectedLength; };

    const Case cases[] = {
        { "non-ASCII body", utf8 (body), false, body.getNumBytesAsUTF8() },
        { "noBody", utf8 ("ignored"), true, 0 },
        { "empty body", {}, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();

        Outcome outcome;
        auto requester = makeRequester (outcome, service->getApiUrl(), c.body);
        requester->noBody = c.noBody;
        runToCompletion (outcome, std::move (requester));
        EXPECT_EQ (outcome.successes(), 1);

        const auto log = service->requestLog();
        ASSERT_EQ (log.size(), 2);

        const auto& probe = log[0];
        EXPECT_EQ (probe["method"].toString(), "GET");
        EXPECT_EQ (probe["path"].toString(), "/api");
        EXPECT_TRUE ((bool) probe["probe"]);
        EXPECT_EQ ((int) probe["body_size"], 0);

        const auto& post = log[1];
        EXPECT_EQ (post["method"].toString(), "POST");
        EXPECT_EQ (post["path"].toString(), "/api");
        EXPECT_EQ (LocalService::headerOf (post, "Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ (LocalService::headerOf (post, "Content-Length"), juce::String ((int) c.expectedLength));
        EXPECT_EQ ((int) post["body_size"], (int) c.expectedLength);

        if (! c.noBody && c.expectedLength > 0)
        {
            EXPECT_EQ (post["body_text"].toString(), body);
        }
    }
}

TEST_F (RequesterTest, ReplyHeadIsEnoughSendsTheSameProbeAndPost)
{
    // The connectivity check reads no more than the reply head, but the service must still see
    // the same probe and POST as from any request without body.
    const auto requestsOf = [this] (bool replyHeadIsEnough)
    {
        service->reset();
        Outcome outcome;
        auto requester = makeRequester (outcome, service->getApiUrl());
        requester->noBody = true;
        requester->replyHeadIsEnough = replyHeadIsEnough;
        runToCompletion (outcome, std::move (requester));

        EXPECT_EQ (outcome.successes(), 1);
        EXPECT_EQ (outcome.text(), replyHeadIsEnough ? "" : normalConnectivityReply);
        return service->requestLog();
    };

    const auto whole = requestsOf (false);
    const auto headOnly = requestsOf (true);

    ASSERT_EQ (whole.size(), 2);
    ASSERT_EQ (headOnly.size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i == 0 ? "probe" : "POST");

        for (const auto* key : { "method", "path", "query", "probe", "body_size" })
            EXPECT_EQ (juce::JSON::toString (headOnly[i][key]), juce::JSON::toString (whole[i][key])) << key;

        EXPECT_EQ (juce::JSON::toString (headOnly[i]["headers"], true), juce::JSON::toString (whole[i]["headers"], true));
    }
}

TEST_F (RequesterTest, ManyAtOnceEachCallOneCallbackOnce)
{
    constexpr int numRequests = 20;

    // A mix of answers, slow answers and refusals, all in flight together.
    service->addFault (LocalService::object ({ { "path", "/api" } }), kind ("close"), 5);
    service->addFault (LocalService::object ({ { "path", "/api" } }),
                       LocalService::object ({ { "kind", "delay" }, { "ms", 200 } }), 5);

    std::vector<std::unique_ptr<Outcome>> outcomes;

    for (int i = 0; i < numRequests; ++i)
    {
        outcomes.push_back (std::make_unique<Outcome>());
        pool.start (makeRequester (*outcomes.back(), service->getApiUrl(), utf8 ("n=" + juce::String (i))));
    }

    for (auto& outcome : outcomes)
        ASSERT_TRUE (outcome->waitForCallback());

    // Every thread ends and the pool deletes them all; a second callback would show up below.
    for (int i = 0; i < 200 && pool.getNumRunning() > 0; ++i)
        juce::Thread::sleep (50);

    EXPECT_EQ (pool.getNumRunning(), 0);
    pool.reapFinished();
    EXPECT_EQ (pool.getNumOwned(), 0);

    int successes = 0, failures = 0;

    for (auto& outcome : outcomes)
    {
        EXPECT_EQ (outcome->successes() + outcome->failures(), 1);
        successes += outcome->successes();
        failures += outcome->failures();
    }

    EXPECT_EQ (failures, 5);
    EXPECT_EQ (successes, numRequests - 5);
}

TEST_F (RequesterTest, FinishedRequestersAreDeletedWhenTheNextStarts)
{
    Outcome first;
    runToCompletion (first, makeRequester (first, service->getApiUrl()));
    EXPECT_EQ (pool.getNumOwned(), 1);

    Outcome second;
    runToCompletion (second, makeRequester (second, service->getApiUrl()));
    EXPECT_EQ (pool.getNumOwned(), 1);
    EXPECT_EQ (first.successes() + second.successes(), 2);
}

TEST_F (RequesterTest, ShutdownCancelsWhatRunsAndRefusesNewRequests)
{
    constexpr int numHanging = 3;
    service->addFault (LocalService::object ({ { "path", "/api" } }),
                       LocalService::object ({ { "kind", "hang" }, { "max_seconds", 120 } }), numHanging);

    std::vector<std::unique_ptr<Outcome>> outcomes;

    for (int i = 0; i < numHanging; ++i)
    {
        outcomes.push_back (std::make_unique<Outcome>());
        auto requester = makeRequester (*outcomes.back(), service->getApiUrl());
        requester->requestTimeoutMs = ThreadedRequester::defaultRequestTimeoutMs;

        if (i == 0)
        {
            // Waits only for a reply head, as the connectivity check does.
            requester->noBody = true;
            requester->replyHeadIsEnough = true;
        }

        pool.start (std::move (requester));
    }

    // Wait until every request proper is held by the service.
    const auto allHanging = [&]
    {
        int held = 0;

        for (const auto& entry : service->requestLog())
            held += entry["fault"].isObject() ? 1 : 0;

        return held == numHanging;
    };

    for (int i = 0; i < 200 && ! allHanging(); ++i)
        juce::Thread::sleep (50);

    ASSERT_TRUE (allHanging());
    EXPECT_EQ (pool.getNumRunning(), numHanging);

    // Long before the 30 s request time-out.
    EXPECT_TRUE (pool.shutdown());
    EXPECT_EQ (pool.getNumOwned(), 0);

    for (auto& outcome : outcomes)
    {
        EXPECT_EQ (outcome->successes(), 0);
        EXPECT_EQ (outcome->failures(), 1);
        EXPECT_EQ (outcome->text(), failureText);
    }

    Outcome late;
    pool.start (makeRequester (late, service->getApiUrl()));
    EXPECT_EQ (late.failures(), 1);
    EXPECT_EQ (late.text(), failureText);
    EXPECT_EQ (pool.getNumOwned(), 0);
}

TEST_F (RequesterTest, ShutdownWaitsForACancelledRequestUntilItsThreadEnds)
{
    // The failure callback holds the cancelled request's thread for 6 s, longer than any bound worth
    // giving it: the host may unload the library once the shutdown returns, so the thread is waited
    // for all the same, and named on standard error once its second is up.
    service->addFault (LocalService::object ({ { "path", "/api" } }),
                       LocalService::object ({ { "kind", "hang" }, { "max_seconds", 120 } }));

    constexpr int holdMs = 6000;
    std::atomic<bool> callbackReturned { false };
    auto requester = std::make_unique<ThreadedRequester> (service->getApiUrl(), juce::MemoryBlock(),
                                                          [] (juce::String) {},
                                                          [&callbackReturned] (juce::String)
                                                          {
                                                              juce::Thread::sleep (holdMs);
                                                              callbackReturned = true;
                                                          });
    pool.start (std::move (requester));

    for (int i = 0; i < 200 && service->requestLog().size() < 2; ++i)
        juce::Thread::sleep (50);

    ASSERT_EQ (service->requestLog().size(), 2) << "the probe, then the request proper held by the service";

    auto prompt = true;
    const auto errors = yelt::test::pluginErrorLinesOf ([&] { prompt = pool.shutdown(); });

    EXPECT_TRUE (callbackReturned.load()) << "the shutdown returned while the thread still ran";
    EXPECT_FALSE (prompt);
    EXPECT_EQ (pool.getNumOwned(), 0);
    ASSERT_EQ (errors.size(), 1) << errors.joinIntoString ("\n");
    EXPECT_TRUE (errors[0].contains ("\"ThreadedRequester\" has not ended")) << errors[0];
}

TEST (RequesterPoolInstance, IsDeletedWithJuceAndRecreatedOnDemand)
{
    // The process-wide pool is a DeletedAtShutdown object: JUCE's shutdown (the last plug-in
    // instance, the module or the app going away) deletes it, which runs shutdown().
    auto* pool = RequesterPool::getInstance();
    ASSERT_NE (pool, nullptr);
    EXPECT_EQ (RequesterPool::getInstance(), pool);

    RequesterPool::deleteInstance();
    EXPECT_EQ (RequesterPool::getInstanceWithoutCreating(), nullptr);
    EXPECT_NE (RequesterPool::getInstance(), nullptr);
}
