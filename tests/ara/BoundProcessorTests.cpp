// A processor bound to an ARA document, run block by block like a host runs it: outside Pro Tools
// it plays the host's region audio in place of its input, in Pro Tools it leaves the input alone.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <thread>

using namespace yelt::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

/** Runs the host's block at position (input: a constant 0.5) until the output is what is expected,
    as a playing host asks again and again while the read-ahead fills. Returns the last output.
*/
juce::AudioBuffer<float> runUntil (BoundProcessor& bound, const juce::AudioPlayHead::PositionInfo& position,
                                   const std::function<float (int channel, int index)>& expected)
{
    juce::AudioBuffer<float> block;

    const auto matches = [&]
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (std::abs (block.getSample (channel, i) - expected (channel, i)) > 1.0e-6f)
                    return false;

        return true;
    };

    for (int attempt = 0; attempt < 5000; ++attempt)
    {
        block = makeRamp (2, blockSize, 0.5f);
        bound.runBlock (block, position);

        if (matches())
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return block;
}

void expectBlock (const juce::AudioBuffer<float>& block, const std::function<float (int, int)>& expected, const char* context)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_NEAR (block.getSample (channel, i), expected (channel, i), 1.0e-6f)
                << context << ", channel " << channel << ", sample " << i;
}
} // namespace

TEST (AraBoundProcessor, OutsideProToolsTheOutputIsTheRegionAudio)
{
    AraTestDocument document;
    BoundProcessor bound (document);
    auto* modification = document.addSource (numberedSamples (2, 96000), rate);
    bound.addRegion (document.addRegion (modification, { 0.5, 1.0, 0.0 }));
    bound.prepare (rate, blockSize);

    const auto regionStart = (juce::int64) (0.5 * rate);

    struct Row
    {
        const char* name;
        juce::int64 blockStart;
        bool playing;
        std::function<float (int, int)> expected;
    };

    const Row rows[] {
        { "before the region: silence, not the input", 0, true, [] (int, int) { return 0.0f; } },
        { "across the region's start", regionStart - 100, true,
          [] (int c, int i) { return i < 100 ? 0.0f : numberedSample (c, i - 100); } },
        { "inside the region", regionStart + 4800, true, [] (int c, int i) { return numberedSample (c, 4800 + i); } },
        { "after the region", regionStart + 48000, true, [] (int, int) { return 0.0f; } },
        { "the host stopped over the region", regionStart, false, [] (int, int) { return 0.0f; } },
    };

    for (const auto& row : rows)
    {
        const auto block = runUntil (bound, playingAt (row.blockStart, rate, row.playing), row.expected);
        expectBlock (block, row.expected, row.name);
    }
}

TEST (AraBoundProcessor, InProToolsTheInputPassesAndTheRendererNeverRuns)
{
    ScopedHostType proTools (juce::PluginHostType::AvidProTools);
    AraTestDocument document;
    BoundProcessor bound (document);
    auto* modification = document.addSource (numberedSamples (2, 96000), rate);
    bound.addRegion (document.addRegion (modification, { 0.0, 2.0 }));
    bound.prepare (rate, blockSize);

    for (juce::int64 i = 0; i < 50; ++i)
    {
        auto block = makeRamp (2, blockSize, 0.5f);
        bound.runBlock (block, playingAt (i * blockSize, rate, i % 10 != 9));
        expectBlock (block, [] (int c, int) { return c == 0 ? 0.5f : -0.5f; }, "Pro Tools");
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}
