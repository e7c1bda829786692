// JUCE's Linux web view with the project's patches (scripts/juce-patches/linux-web-view-*.patch,
// each test names the one it guards): WebKit found by its versioned library names, scripts and
// results framed as UTF-8 bytes, a script without a callback keeping its result to itself, either
// side's end stopping the other, no SIGPIPE, browser processes reaped, window.close() reaching the
// view. The shutdown test guards the plug-in's own hold on WebKit (editor/web/WebViewOptions.cpp).

#include "WebViewTestSupport.h"
#include "support/TestSupport.h"

#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using namespace yelt;
using namespace yelt::test;

/** A voice-library view (it starts blank) on the site's downloads page. */
class WebViewProcessTest : public WebViewTest
{
protected:
    void SetUp() override
    {
        WebViewTest::SetUp();

        view = &addHolder (std::make_unique<LazyWebView<QuillvaneWebComponent>> ([]
        {
            return std::make_unique<QuillvaneWebComponent> ("", nullptr, nullptr, nullptr, nullptr, nullptr, juce::File());
        }));

        view->goToURL (site ("/downloads"));
        ASSERT_TRUE (waitForPage (*view, site ("/downloads")));
    }

    LazyWebView<QuillvaneWebComponent>* view = nullptr;
};

/** CPU time this process has used, in seconds. */
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;
}

//==============================================================================
// Run by CTest a second time with a dlopen shim that refuses the unversioned names, which only
// the -dev packages install (a user's machine has none of them).
// Guards linux-web-view-01-webkit-found-by-versioned-library-names.patch.
TEST (WebKitLibraries, AreFoundByTheirVersionedNames)
{
    if (juce::SystemStats::getEnvironmentVariable ("YELT_REFUSE_UNVERSIONED_DLOPEN", {}).isEmpty())
        GTEST_SKIP() << "runs under the dlopen shim only";

    ASSERT_EQ (::dlopen ("libgtk-3.so", RTLD_NOW), nullptr) << "the shim is not loaded";

    LocalService service;
    ASSERT_TRUE (service.isRunning());
    juce::Component window;
    ScopedOnDesktop onDesktop (window, { 40, 40, 400, 300 });

    juce::StringArray finished;
    LazyWebView<QuillvaneWebComponent> view ([&]
    {
        return std::make_unique<QuillvaneWebComponent> ("", nullptr, nullptr, nullptr, nullptr,
                                                        [&] (juce::String url) { finished.add (url); }, juce::File());
    });
    view.setBounds (window.getLocalBounds());
    window.addAndMakeVisible (view);

    view.goToURL (service.getWebsiteUrl() + "/downloads");
    EXPECT_TRUE (runMessagesUntil ([&] { return finished.contains (service.getWebsiteUrl() + "/downloads"); }, 20000));
}

//==============================================================================
// Run by CTest in a process of its own: it shuts JUCE's singletons down, as unloading the plug-in
// does. WebKit's JavaScript engine keeps threads running in this process after its views are
// gone; unmapping its code under them crashed the process a moment later.
TEST (WebKitShutdown, TheEngineStaysMappedAfterJuceLetsGoOfIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("YELT_WEBKIT_SHUTDOWN_TEST", {}).isEmpty())
        GTEST_SKIP() << "runs in a process of its own only";

    {
        LocalService service;
        ASSERT_TRUE (service.isRunning());
        juce::Component window;
        ScopedOnDesktop onDesktop (window, { 40, 40, 400, 300 });

        bool finished = false;
        QuillvaneWebComponent view ("", nullptr, nullptr, nullptr, nullptr,
                                    [&] (juce::String) { finished = true; }, juce::File());
        view.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (view);
        view.goToURL (service.getWebsiteUrl() + "/downloads");
        ASSERT_TRUE (runMessagesUntil ([&] { return finished; }, 20000));
    }

    const auto engineLoaded = []
    {
        for (auto* name : { "libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.0.so.18" })
            if (auto* handle = ::dlopen (name, RTLD_NOW | RTLD_NOLOAD))
            {
                ::dlclose (handle);
                return true;
            }

        return false;
    };

    ASSERT_TRUE (engineLoaded());

    // What JUCE does when the last plug-in instance goes: its WebKit library handles are closed.
    juce::DeletedAtShutdown::deleteAll();

    EXPECT_TRUE (engineLoaded());

    // The engine's threads wake within this time; with their code unmapped the process dies here.
    juce::Thread::sleep (3000);
}

//==============================================================================
using WebViewScriptTest = WebViewProcessTest;

// Guards linux-web-view-02-messages-framed-by-utf8-byte-count.patch.
TEST_F (WebViewScriptTest, NonAsciiScriptsAndResultsArriveWholeAndInOrder)
{
    const auto text = juce::String::fromUTF8 ("Stimme \xc3\xa4\xe2\x82\xac \xf0\x9f\x8e\xa4");
    const auto first = evaluate (*view, "'" + text + "' + '\xc3\x9f'");
    const auto second = evaluate (*view, "'plain'");

    ASSERT_TRUE (first.arrived);
    EXPECT_EQ (first.value.toString(), text + juce::String::fromUTF8 ("\xc3\x9f"));
    EXPECT_EQ (second.value.toString(), "plain");

    // Into the page and back out through its own text.
    evaluate (*view, "document.body.textContent = '" + text + "'; 1");
    EXPECT_EQ (evaluate (*view, "document.body.textContent").value.toString(), text);
}

// Guards linux-web-view-03-script-result-sent-only-to-a-callback.patch.
TEST_F (WebViewScriptTest, AScriptWithoutCallbackKeepsItsResultToItself)
{
    view->evaluateJavascript ("'not for anyone'");
    view->evaluateJavascript ("window.yeltMarker = 41");

    const auto asked = evaluate (*view, "window.yeltMarker + 1");
    EXPECT_EQ (asked.value.toString(), "42");
    EXPECT_EQ (evaluate (*view, "'next'").value.toString(), "next");
}

//==============================================================================
/** A view that writes down the page's requests to close its window. */
class CloseRecordingView final : public QuillvaneWebComponent
{
public:
    CloseRecordingView() : QuillvaneWebComponent ("", nullptr, nullptr, nullptr, nullptr, nullptr, juce::File()) {}

    void windowCloseRequest() override { ++closeRequests; }

    int closeRequests = 0;
};

using WebViewCloseTest = WebViewTest;

// Guards linux-web-view-07-window-close-reaches-the-view.patch.
TEST_F (WebViewCloseTest, WindowCloseReachesTheViewWhereWebKitHonoursIt)
{
    auto& holder = addHolder (std::make_unique<LazyWebView<CloseRecordingView>> ([] { return std::make_unique<CloseRecordingView>(); }));
    ASSERT_TRUE (waitForPage (holder, "about:blank"));

    // WebKit honours window.close() only on a page with at most one history entry: a page that
    // replaced the first one.
    evaluate (holder, "location.replace(" + juce::JSON::toString (site ("/plugin/sign-up")) + "); 1");
    ASSERT_TRUE (waitForPage (holder, site ("/plugin/sign-up")));
    ASSERT_EQ ((int) evaluate (holder, "history.length").value, 1);

    clickElement (holder, "close-window");
    EXPECT_TRUE (runMessagesUntil ([&] { return holder.getView()->closeRequests == 1; }, 10000));
}

//==============================================================================
using WebViewChildTest = WebViewProcessTest;

// Guards linux-web-view-04-end-of-pipe-stops-the-reader.patch (the spinning reader) and
// linux-web-view-05-no-sigpipe-from-a-gone-browser-process.patch.
TEST_F (WebViewChildTest, AKilledBrowserProcessLeavesNoSpinningThreadNoSigpipeAndIsReaped)
{
    struct sigaction current {};
    sigaction (SIGPIPE, nullptr, &current);
    ASSERT_EQ (current.sa_handler, SIG_DFL) << "SIGPIPE must be at its default here";

    const auto children = webViewChildProcesses();
    ASSERT_EQ (children.size(), 1);
    ::kill (children[0], SIGKILL);

    // Reading a closed pipe returns at once: a reader that does not stop spins a core.
    runMessagesFor (200);
    const auto cpuBefore = processCpuSeconds();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    runMessagesFor (1000);
    const auto cpuShare = (processCpuSeconds() - cpuBefore) / ((juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0);
    EXPECT_LT (cpuShare, 0.5);

    // Writing to the gone process must not end this one.
    for (int i = 0; i < 3; ++i)
    {
        view->goToURL (site ("/"));
        view->evaluateJavascript ("1");
        view->refresh();
    }

    runMessagesFor (100);

    holders.clear();
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (children[0])).exists()) << "not reaped";
}

// Guards linux-web-view-06-browser-process-reaped-or-killed.patch: without it the view's
// destructor waits for ever.
TEST_F (WebViewChildTest, AHungBrowserProcessIsKilledWhenItsViewGoes)
{
    const auto children = webViewChildProcesses();
    ASSERT_EQ (children.size(), 1);

    // A stopped process stands in for a hung one: it neither quits when asked nor ends on SIGTERM.
    ::kill (children[0], SIGSTOP);
    holders.clear();

    EXPECT_FALSE (juce::File ("/proc/" + juce::String (children[0])).exists()) << "not reaped";
}

/** The helper process of the next test: holds a view on the given page until it is killed. */
TEST (WebViewHelper, DISABLED_HoldAViewUntilKilled)
{
    const auto url = juce::SystemStats::getEnvironmentVariable ("YELT_HELPER_PAGE", {});
    ASSERT_TRUE (url.isNotEmpty());

    juce::Component window;
    ScopedOnDesktop onDesktop (window, { 40, 40, 400, 300 });
    LazyWebView<QuillvaneWebComponent> view ([]
    {
        return std::make_unique<QuillvaneWebComponent> ("", nullptr, nullptr, nullptr, nullptr, nullptr, juce::File());
    });
    view.setBounds (window.getLocalBounds());
    window.addAndMakeVisible (view);
    view.goToURL (url);
    ASSERT_TRUE (waitForPage (view, url));

    juce::File (juce::SystemStats::getEnvironmentVariable ("YELT_HELPER_READY_FILE", {})).create();
    runMessagesFor (60000);
}

/** Every process below `root`, found through the parent ids in /proc. */
juce::Array<int> descendantsOf (int root)
{
    std::map<int, juce::Array<int>> children;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        std::ifstream file ((entry.getFullPathName() + "/stat").toStdString());
        const juce::String stat (std::string (std::istreambuf_iterator<char> (file), {}));
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 1)
            children[fields[1].getIntValue()].add (entry.getFileName().getIntValue());
    }

    juce::Array<int> result, pending { root };

    while (! pending.isEmpty())
    {
        const auto pid = pending.removeAndReturn (pending.size() - 1);

        for (auto child : children[pid])
        {
            result.add (child);
            pending.add (child);
        }
    }

    return result;
}

// Guards linux-web-view-04-end-of-pipe-stops-the-reader.patch (the browser process's side).
TEST_F (WebViewChildTest, BrowserProcessesEndWhenTheirParentIsKilled)
{
    const auto readyFile = juce::File::createTempFile ("yelt-helper-ready");
    ::setenv ("YELT_HELPER_PAGE", site ("/downloads").toRawUTF8(), 1);
    ::setenv ("YELT_HELPER_READY_FILE", readyFile.getFullPathName().toRawUTF8(), 1);

    juce::ChildProcess helper;
    const auto started = helper.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                           "--gtest_filter=WebViewHelper.DISABLED_HoldAViewUntilKilled",
                                                           "--gtest_also_run_disabled_tests" },
                                       0);
    ::unsetenv ("YELT_HELPER_PAGE");
    ::unsetenv ("YELT_HELPER_READY_FILE");
    ASSERT_TRUE (started);

    const auto ready = runMessagesUntil ([&] { return readyFile.existsAsFile() || ! helper.isRunning(); }, 30000);
    readyFile.deleteFile();
    ASSERT_TRUE (ready && helper.isRunning());

    // The helper's browser process and WebKit's own processes below it.
    const auto helpers = childProcessesWith ("DISABLED_HoldAViewUntilKilled");
    ASSERT_EQ (helpers.size(), 1);
    const auto below = descendantsOf (helpers[0]);
    ASSERT_FALSE (below.isEmpty());

    helper.kill();

    const auto allGone = runMessagesUntil ([&]
    {
        for (auto pid : below)
            if (processIsAlive (pid))
                return false;

        return true;
    }, 15000);

    juce::StringArray left;

    for (auto pid : below)
        if (processIsAlive (pid))
            left.add (juce::String (pid));

    EXPECT_TRUE (allGone) << "still running: " << left.joinIntoString (" ");
}

} // namespace
