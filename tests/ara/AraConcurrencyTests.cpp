// Run under ThreadSanitizer and AddressSanitizer: the audio thread renders a bound instance while
// the message thread edits the document every way a host can, and captures.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <thread>

using namespace yelt::test;

TEST (AraConcurrency, RenderingWhileTheHostEditsTheDocumentAndTheUserCaptures)
{
    ScopedTemporaryHome home;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    AraTestDocument document;
    auto& controller = document.getController();
    auto& access = document.getAccess();
    BoundProcessor bound (document);

    auto* edited = document.addSource (numberedSamples (2, 5 * 48000), rate);
    auto* switched = document.addSource (numberedSamples (1, 5 * 48000, 10.0f), rate);
    auto* removed = document.addSource (numberedSamples (2, 5 * 48000, 100.0f), rate);
    auto* destroyed = document.addSource (numberedSamples (2, 5 * 48000, 1000.0f), rate);

    auto* editedRegion = document.addRegion (edited, { 0.0, 5.0 });
    auto* removedRegion = document.addRegion (removed, { 1.0, 3.0 }, document.addSequence());
    auto* destroyedRegion = document.addRegion (destroyed, { 0.5, 4.0 }, document.addSequence());

    for (auto* region : { editedRegion, document.addRegion (switched, { 0.0, 5.0 }), removedRegion, destroyedRegion })
        bound.addRegion (region);

    bound.prepare (rate, blockSize);
    bound.getPlayHead().setPosition (withLoop (playingAt (0, rate), 1.0, 5.0, true));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::int64 position = 0;

        while (! stop.load())
        {
            bound.runBlock (block, withLoop (playingAt (position, rate), 1.0, 5.0, true));
            position = (position + blockSize) % (juce::int64) (4.5 * rate);
            ++blocks;
            std::this_thread::yield();
        }
    });

    const auto waitForBlocks = [&] (int count)
    {
        const auto target = blocks.load() + count;

        while (blocks.load() < target)
            runMessagesFor (1);
    };

    for (int round = 0; round < 40; ++round)
    {
        // Region times, as a drag on the timeline.
        document.setTimes (editedRegion, { 0.001 * round, 5.0 - 0.001 * round, 0.0005 * round });

        // Sample access off and on again.
        controller.enableAudioSourceSamplesAccess (switched->getAudioSource(), round % 2 == 1);

        // New samples: the reader becomes invalid until the host prepares again.
        if (round % 5 == 2)
        {
            controller.notifyAudioSourceContentChanged (edited->getAudioSource(), yelt::ara::ARAContentUpdateScopes::samplesAreAffected());
            waitForBlocks (2);
            bound.prepare (rate, blockSize);
        }

        if (round == 10)
        {
            // The host takes a region away the proper way: the audio held off, unprepared.
            const juce::ScopedLock lock (bound->getCallbackLock());
            bound.release();
            bound.removeRegion (removedRegion);
            controller.destroyPlaybackRegion (removedRegion);
            bound.prepare (rate, blockSize);
        }

        if (round == 20)
        {
            // A host that destroys a source while the renderer still reads it ahead.
            auto* source = destroyed->getAudioSource();
            const juce::ScopedLock lock (bound->getCallbackLock());
            bound.removeRegion (destroyedRegion);
            controller.destroyPlaybackRegion (destroyedRegion);
            controller.destroyAudioModification (destroyed);
            controller.destroyAudioSource (source);
        }

        if (round % 8 == 3)
            bound->doExperimentalAraShit();

        waitForBlocks (3);
    }

    stop = true;
    audioThread.join();
    drainMessages();

    EXPECT_EQ (controller.getContractViolations(), 1); // the source destroyed while prepared
    EXPECT_GT (bound->recordBufferLen.load(), 0);
    EXPECT_EQ (bound->recordBuffer.getNumChannels(), 1);

    // Teardown while the shared thread is in the middle of a slow read ahead.
    controller.enableAudioSourceSamplesAccess (switched->getAudioSource(), true);
    access.setReadDelayMs (edited->getAudioSource()->getHostRef(), 5);
    access.setReadDelayMs (switched->getAudioSource()->getHostRef(), 5);
    bound.prepare (rate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    bound.runBlock (block, playingAt (2 * 48000, rate));
    bound.destroy();

    EXPECT_EQ (access.getLiveReaders(), 0);
    EXPECT_EQ (access.getMisuses(), 0);
    EXPECT_EQ (access.getRefusedReads(), 0);
}
