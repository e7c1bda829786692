#include "WebViewTestSupport.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <unistd.h>

namespace yelt::test
{

ScriptResult evaluate (LazyWebViewHolder& holder, const juce::String& script, int timeoutMs)
{
    auto result = std::make_shared<ScriptResult>();

    holder.evaluateJavascript (script, [result] (juce::WebBrowserComponent::EvaluationResult r)
    {
        result->arrived = true;

        if (auto* value = r.getResult())
            result->value = *value;
        else if (auto* error = r.getError())
            result->error = error->message.isNotEmpty() ? error->message : juce::String ("error");
    });

    runMessagesUntil ([result] { return result->arrived; }, timeoutMs);
    return *result;
}

void clickElement (LazyWebViewHolder& holder, const juce::String& elementId)
{
    holder.evaluateJavascript ("document.getElementById(" + juce::JSON::toString (elementId) + ").click();");
}

bool waitForPage (LazyWebViewHolder& holder, const juce::String& prefix, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto state = evaluate (holder, "location.href + ' ' + document.readyState", 2000);

        const auto text = state.value.toString();

        if (state.arrived && text.startsWith (prefix) && text.endsWith (" complete"))
            return true;

        runMessagesFor (50);
    }

    return false;
}

namespace
{
    juce::String readProcFile (int pid, const char* name)
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/" + name, std::ios::binary);
        std::string text (std::istreambuf_iterator<char> (file), {});

        // Command lines separate their arguments with NUL characters, which would end a String.
        std::replace (text.begin(), text.end(), '\0', ' ');
        return juce::String (text);
    }

    /** The state letter and parent id from /proc/<pid>/stat; an empty state when there is none. */
    std::pair<juce::String, int> stateAndParent (int pid)
    {
        const auto stat = readProcFile (pid, "stat");
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() < 2)
            return { {}, 0 };

        return { fields[0], fields[1].getIntValue() };
    }
}

juce::Array<int> webViewChildProcesses()
{
    return childProcessesWith ("--juce-gtkwebkitfork-child");
}

juce::Array<int> webViewProcessTrees()
{
    std::multimap<int, int> children;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (entry.getFileName().containsOnly ("0123456789"))
            children.emplace (stateAndParent (entry.getFileName().getIntValue()).second, entry.getFileName().getIntValue());

    auto result = webViewChildProcesses();

    for (int i = 0; i < result.size(); ++i)
        for (auto [it, end] = children.equal_range (result[i]); it != end; ++it)
            result.addIfNotAlreadyThere (it->second);

    return result;
}

juce::Array<int> childProcessesWith (const juce::String& argument)
{
    juce::Array<int> result;
    const auto self = (int) ::getpid();

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        const auto pid = entry.getFileName().getIntValue();

        if (stateAndParent (pid).second != self)
            continue;

        if (readProcFile (pid, "cmdline").contains (argument))
            result.add (pid);
    }

    return result;
}

bool processIsAlive (int pid)
{
    const auto state = stateAndParent (pid).first;
    return state.isNotEmpty() && state != "Z" && state != "X";
}

//==============================================================================
void WebViewTest::SetUpTestSuite()
{
    service = std::make_unique<LocalService>();
}

void WebViewTest::TearDownTestSuite()
{
    service.reset();
}

void WebViewTest::SetUp()
{
    ASSERT_TRUE (service != nullptr && service->isRunning());
    service->reset();
    service->useAsServiceBaseUrls();
    onDesktop.emplace (window, juce::Rectangle<int> { 40, 40, 800, 600 });
}

void WebViewTest::TearDown()
{
    holders.clear();
    onDesktop.reset();
    drainMessages();
}

juce::String WebViewTest::site (const juce::String& path)
{
    return service->getWebsiteUrl() + path;
}

} // namespace yelt::test
