/*
 * Helpers that tests call on the message thread to let asynchronous work finish. runMessagesUntil
 * pumps the loop in 5 ms slices until a condition holds. drainMessages waits for a posted marker,
 * then for one more pass of the audio-event drain. settleRequests alternates these until no
 * request is running. The rest are scoped overrides that restore the environment or the host
 * identity on destruction, plus a buffer builder.
 */
#include "support/TestSupport.h"

#include "processor/AudioEventDrain.h"
#include "processor/HostInfo.h"
#include "service/RequesterPool.h"

#include <atomic>
#include <cstdlib>
#include <memory>

namespace yelt::test
{

bool runMessagesUntil (std::function<bool()> done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        // Past the deadline, done() is checked once more, so a condition met during the last slice
        // still counts as success.
        if (juce::Time::getMillisecondCounter() > deadline)
            return done();

        runMessagesFor (5);
    }

    return true;
}

void drainMessages()
{
    // The queue runs in order, so once a marker posted now has run, so has everything before it,
    // however long each message took.
    auto markerRan = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([markerRan] { *markerRan = true; });
    runMessagesUntil ([markerRan] { return markerRan->load(); }, 30000);

    // Audio-thread events travel by the processors' drain timer instead: a pass that finishes after
    // this point began after it, so it delivered everything recorded so far.
    if (auto drain = juce::SharedResourcePointer<AudioEventDrain>::getSharedObjectWithoutCreating())
    {
        // The count is taken before waiting: only a pass that completes after this point proves
        // that everything already recorded was delivered.
        const auto passes = (*drain)->getNumPassesCompleted();
        runMessagesUntil ([&] { return (*drain)->getNumPassesCompleted() > passes; }, 30000);
    }
}

bool requestsFinished()
{
    return RequesterPool::getInstance()->getNumRunning() == 0;
}

bool settleRequests (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    do
    {
        const auto now = juce::Time::getMillisecondCounter();

        // Each round gets only the time that is left, so the wait for requests stays within
        // timeoutMs. Example: with 15000 ms, a first round that used 4000 ms leaves at most 11000
        // ms.
        if (now >= deadline || ! runMessagesUntil (requestsFinished, (int) (deadline - now)))
            return false;

        // Replies may post messages that start new requests, so requestsFinished is checked again
        // after draining.
        drainMessages();
    }
    while (! requestsFinished());

    return true;
}

void waitForRequests (int timeoutMs)
{
    // A failed ASSERT_TRUE returns only from this helper; the calling test keeps running, already
    // marked as failed.
    ASSERT_TRUE (settleRequests (timeoutMs)) << "service requests still running after " << timeoutMs << " ms";
}

juce::StringArray pluginErrorLinesOf (const std::function<void()>& action)
{
    testing::internal::CaptureStderr();
    action();

    juce::StringArray lines;
    lines.addLines (juce::String (testing::internal::GetCapturedStderr()));

    juce::StringArray own;

    // Only lines that begin with the plug-in's "Yelt: " prefix are kept.
    for (const auto& line : lines)
        if (line.startsWith ("Yelt: "))
            own.add (line);

    return own;
}

namespace
{
    juce::String getEnv (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

    void setEnv (const char* name, const juce::String& value)
    {
        // An empty value unsets the variable, so restoring one that was unset before leaves it
        // unset instead of empty.
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }
}

// The Uuid gives each fixture its own folder.
ScopedTemporaryHome::ScopedTemporaryHome()
    : home (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("yelt-home-" + juce::Uuid().toString())),
      previousHome (getEnv ("HOME")),
      previousConfig (getEnv ("XDG_CONFIG_HOME"))
{
    home.createDirectory();
    getDocuments().createDirectory();
    setEnv ("HOME", home.getFullPathName());
    setEnv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    setEnv ("HOME", previousHome);
    setEnv ("XDG_CONFIG_HOME", previousConfig);
    // The environment is restored first, then the folder is removed with everything written into
    // it.
    home.deleteRecursively();
}

ScopedHostType::ScopedHostType (juce::PluginHostType::HostType type) { HostInfo::overrideHostType (type); }
ScopedHostType::~ScopedHostType() { HostInfo::overrideHostType (std::nullopt); }

ScopedWrapperType::ScopedWrapperType (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    HostInfo::overridePluginLoadedAs (type);
}

ScopedWrapperType::~ScopedWrapperType()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    HostInfo::overridePluginLoadedAs (std::nullopt);
}

juce::AudioBuffer<float> makeRamp (int channels, int numSamples, float value, float step)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, channel == 0 ? value + (float) i * step : -(value + (float) i * step));

    return buffer;
}

} // namespace yelt::test
