// Login, info and paylink through the real request thread against the local service.

#include "LocalService.h"

#include "service/AccountRequests.h"
#include "service/RequesterPool.h"

#include <gtest/gtest.h>

#include <mutex>

using yelt::test::LocalService;

namespace
{
    /** What one account request reported; both callbacks count, so a second call shows. */
    struct Reported
    {
        // Guards calls and the stored results, because the callbacks may run on a thread other
        // than the test's.
        std::mutex lock;
        int calls = 0;
        juce::String error;
        juce::String token, uid, payLink;
        juce::StringArray models;
        juce::uint64 balance = 0;
        // Manual-reset event (true). Once the first callback signals it, it stays signalled, so a
        // second callback never blocks and wait() still returns at once. Only calls reveals the
        // duplicate.
        juce::WaitableEvent done { true };

        // The lambda captures this, so the Reported must outlive the request. The tests wait on it
        // before it goes out of scope.
        RequestErrorCallback onError()
        {
            return [this] (juce::String message) { finish ([&] { error = std::move (message); }); };
        }

        // Counts the call and stores the results under the lock before signalling, so whoever
        // returns from wait() finds the fields already written.
        template <typename Fn>
        void finish (Fn&& store)
        {
            {
                const std::scoped_lock l (lock);
                ++calls;
                store();
            }

            done.signal();
        }

        // Waits at most 30 seconds; false means no callback came in time.
        bool wait() { return done.wait (30000); }
    };

    /** Keeps every line sent to JUCE's logger. */
    struct RecordingLogger final : juce::Logger
    {
        // May be called from request threads, hence the lock around the shared list.
        void logMessage (const juce::String& message) override
        {
            const std::scoped_lock l (lock);
            lines.add (message);
        }

        // Returns a copy taken under the lock, so the test can inspect it while logging goes on.
        juce::StringArray getLines() { const std::scoped_lock l (lock); return lines; }

        std::mutex lock;
        juce::StringArray lines;
    };

    const auto userName = juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab \xe5\xa3\xb0"));        // "Zoë 声"
    const auto password = juce::String (juce::CharPointer_UTF8 ("p\xc3\xa4ss w\xc3\xb6rd \xe2\x9c\x93")); // "päss wörd ✓"
}

class AccountRequestsEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body, so no test runs against a service that
        // failed to start.
        ASSERT_TRUE (service.isRunning()) << "the local service did not start";
        service.useAsServiceBaseUrls();
        juce::Logger::setCurrentLogger (&logger);
    }

    void TearDown() override
    {
        service.reset();
        // Shutting down and then deleting the singleton means the next test gets a new pool
        // instance.
        RequesterPool::getInstance()->shutdown();
        RequesterPool::deleteInstance();
        // Without this, JUCE would keep a pointer to the fixture's logger after the fixture is
        // destroyed.
        juce::Logger::setCurrentLogger (nullptr);
    }

    void login (Reported& r, const juce::String& name, const juce::String& secret)
    {
        // A fatal assertion here leaves only this helper, so callers check token or error
        // themselves afterwards.
        doLogin (name, secret,
                 [&r] (juce::String token, const juce::String& uid, juce::StringArray models)
                 {
                     r.finish ([&] { r.token = token; r.uid = uid; r.models = models; });
                 },
                 r.onError());
        ASSERT_TRUE (r.wait());
    }

    LocalService service;
    RecordingLogger logger;
};

TEST_F (AccountRequestsEndToEnd, LoginInfoAndPayLinkWithANonAsciiAccount)
{
    // Name and password hold non-ASCII characters, so they test the UTF-8 path from request
    // building to the service.
    const auto createdToken = service.createUser (userName, "zoe@example.test", password, 250);
    ASSERT_TRUE (createdToken.isNotEmpty());

    Reported loggedIn;
    login (loggedIn, userName, password);
    ASSERT_EQ (loggedIn.error, "");
    EXPECT_EQ (loggedIn.token.length(), 43);
    EXPECT_TRUE (loggedIn.uid.startsWith ("u-"));
    EXPECT_EQ (loggedIn.models, juce::StringArray ({ "Neutral", "My Voice", "Bright", "Warm" }));

    // The service parsed exactly the JSON bytes we built.
    const auto log = service.requestLog();
    // The second log entry is the login. Its body size must equal the bytes makeLoginBody builds
    // for the same name and password.
    ASSERT_EQ (log.size(), 2);
    EXPECT_EQ (log[1]["path"].toString(), "/api/login");
    EXPECT_EQ ((int) log[1]["body_size"], (int) yelt::makeLoginBody (userName, password).getSize());

    Reported info;
    getInfo (userName, loggedIn.token,
             [&info] (juce::uint64 balance, juce::StringArray models)
             {
                 info.finish ([&] { info.balance = balance; info.models = models; });
             },
             info.onError());
    ASSERT_TRUE (info.wait());
    EXPECT_EQ (info.error, "");
    // The 250 credits given to createUser come back as the balance.
    EXPECT_EQ (info.balance, 250u);
    EXPECT_EQ (info.models.size(), 4);

    Reported payLink;
    getPayLink (userName, loggedIn.token, "Standalone (Standalone)",
                [&payLink] (juce::String link) { payLink.finish ([&] { payLink.payLink = link; }); },
                payLink.onError());
    ASSERT_TRUE (payLink.wait());
    EXPECT_EQ (payLink.error, "");
    EXPECT_TRUE (payLink.payLink.startsWith (service.getWebsiteUrl() + "/pay?s=")) << payLink.payLink;

    // Exactly one callback each, also once their threads are gone.
    EXPECT_TRUE (RequesterPool::getInstance()->shutdown());

    // calls is read after shutdown has returned, so a duplicate delivered while the threads ended
    // would already be counted.
    for (auto* r : { &loggedIn, &info, &payLink })
        EXPECT_EQ (r->calls, 1);
}

TEST_F (AccountRequestsEndToEnd, LoginReplyIsLoggedWithoutTokenOrPassword)
{
    service.createUser (userName, "zoe@example.test", password, 10);

    Reported loggedIn;
    login (loggedIn, userName, password);
    ASSERT_TRUE (loggedIn.token.isNotEmpty()) << loggedIn.error;

    const auto lines = logger.getLines();
    // The login reply is the only line logged in this test.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("Response: {"));
    // The token's value is replaced by <redacted>, while other fields such as available_models are
    // kept.
    EXPECT_TRUE (lines[0].contains ("\"access_token\": \"<redacted>\"")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("\"available_models\""));
    EXPECT_FALSE (lines[0].contains (loggedIn.token));
    EXPECT_FALSE (lines[0].contains (password));
}

TEST_F (AccountRequestsEndToEnd, RefusalsAndMissingRepliesReachTheErrorCallback)
{
    Reported wrongPassword;
    login (wrongPassword, "demo", "not the password");
    EXPECT_EQ (wrongPassword.error, "Invalid username or password.");

    Reported unknownSession;
    // The success lambda also calls finish, so a wrong success still ends the wait but leaves
    // error empty.
    getInfo ("demo", "no-such-token", [&] (juce::uint64, juce::StringArray) { unknownSession.finish ([] {}); },
             unknownSession.onError());
    ASSERT_TRUE (unknownSession.wait());
    EXPECT_EQ (unknownSession.error, "non success status received");

    // The next request to the paylink path has its connection closed with no reply; addFault's
    // times defaults to 1.
    service.addFault (LocalService::object ({ { "path", "/api/user/paylink" } }), LocalService::object ({ { "kind", "close" } }));
    Reported noReply;
    getPayLink ("demo", "t", "d", [&] (juce::String) { noReply.finish ([] {}); }, noReply.onError());
    ASSERT_TRUE (noReply.wait());
    EXPECT_EQ (noReply.error, "failed to make request");

    // A balance beyond 32 bits keeps the user logged in, at the top of the range.
    service.addFault (LocalService::object ({ { "path", "/api/info" } }),
                      LocalService::object ({ { "kind", "reply" },
                                              { "body", R"({"status":"success","balance":5000000000,"available_models":["Neutral"]})" } }));
    Reported bigBalance;
    getInfo ("demo", "t", [&] (juce::uint64 balance, juce::StringArray) { bigBalance.finish ([&] { bigBalance.balance = balance; }); },
             bigBalance.onError());
    ASSERT_TRUE (bigBalance.wait());
    EXPECT_EQ (bigBalance.error, "");
    // 5000000000 does not fit in 32 bits. The test expects it clamped to 2147483647, the largest
    // signed 32-bit value, with no error reported.
    EXPECT_EQ (bigBalance.balance, 2147483647u);
}
