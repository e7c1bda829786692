// The process's one ARA sample-reading thread: who shares it, when it stops, and that racing
// first callers still get one.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace yelt::test;

namespace
{
/** The system's id of the thread, asked on the thread itself. Its system name cannot tell it from
    the others: Linux keeps names of 15 bytes at most, and JUCE sets none when a name is longer.
*/
pid_t systemIdOf (juce::TimeSliceThread& thread)
{
    struct Probe final : juce::TimeSliceClient
    {
        int useTimeSlice() override
        {
            id = (pid_t) ::syscall (SYS_gettid);
            asked.signal();
            return -1; // once is enough
        }

        std::atomic<pid_t> id { 0 };
        juce::WaitableEvent asked;
    } probe;

    thread.addTimeSliceClient (&probe);
    probe.asked.wait (5000);
    thread.removeTimeSliceClient (&probe);
    return probe.id.load();
}

bool threadExists (pid_t id)
{
    return id != 0 && juce::File ("/proc/self/task/" + juce::String (id)).isDirectory();
}

bool eventually (const std::function<bool()>& condition)
{
    for (int attempt = 0; attempt < 5000 && ! condition(); ++attempt)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return condition();
}

std::shared_ptr<SharedTimeSliceThread> threadOf (AraTestDocument& document)
{
    auto* controller = ARADocumentControllerSpecialisation::getSpecialisedDocumentController<YourDocumentController> (&document.getController());
    return controller != nullptr ? controller->sampleReadingThread : nullptr;
}
} // namespace

TEST (AraSharedThread, IsNamedAfterThePlugInAndRuns)
{
    const auto thread = getSharedSampleReadingThread();
    EXPECT_EQ (thread->getThreadName(), "Yelt ARA Sample Reading Thread");
    EXPECT_TRUE (thread->isThreadRunning());
}

TEST (AraSharedThread, EveryControllerAndRendererReadsOnTheSameThread)
{
    AraTestDocument first, second;
    ASSERT_NE (threadOf (first), nullptr);
    EXPECT_EQ (threadOf (first), threadOf (second));
    EXPECT_EQ (threadOf (first), getSharedSampleReadingThread());

    // The renderers of both documents read ahead on it.
    std::atomic<juce::Thread*> readers[2] {};
    BoundProcessor firstProcessor (first), secondProcessor (second);
    int index = 0;

    for (auto* rig : { &first, &second })
    {
        auto* modification = rig->addSource (numberedSamples (2, 4800), 48000.0);
        auto* reader = &readers[index++];
        rig->getAccess().setDuringRead (modification->getAudioSource()->getHostRef(),
                                        [reader] (juce::int64) { reader->store (juce::Thread::getCurrentThread()); });
        (rig == &first ? firstProcessor : secondProcessor).addRegion (rig->addRegion (modification, { 0.0, 0.1 }));
    }

    firstProcessor.prepare (48000.0, 512);
    secondProcessor.prepare (48000.0, 512);

    EXPECT_TRUE (eventually ([&] { return readers[0].load() != nullptr && readers[1].load() != nullptr; }));
    EXPECT_EQ (readers[0].load(), threadOf (first).get());
    EXPECT_EQ (readers[1].load(), threadOf (first).get());
}

TEST (AraSharedThread, StopsWhenTheLastHolderGoesAndANewOneStartsAfresh)
{
    std::weak_ptr<SharedTimeSliceThread> firstThread;
    pid_t firstId = 0;

    {
        auto document = std::make_unique<AraTestDocument>();
        auto processor = std::make_unique<BoundProcessor> (*document);
        auto* modification = document->addSource (numberedSamples (2, 48000), 48000.0);
        processor->addRegion (document->addRegion (modification, { 0.0, 1.0 }));
        processor->prepare (48000.0, 512);

        firstThread = threadOf (*document);
        ASSERT_FALSE (firstThread.expired());
        firstId = systemIdOf (*firstThread.lock());
        ASSERT_TRUE (threadExists (firstId));

        // The renderer holds it on its own once the controller is gone (a host that destroyed the
        // controller first); the renderer's end stops it, its readers reading ahead on it till then
        // (the host does not even release the instance before deleting it).
        document->destroyControllerNow();
        EXPECT_FALSE (firstThread.expired());
        EXPECT_TRUE (threadExists (firstId));

        processor->destroy (false);
        EXPECT_TRUE (firstThread.expired());
    }

    EXPECT_TRUE (eventually ([firstId] { return ! threadExists (firstId); }));

    AraTestDocument next;
    ASSERT_NE (threadOf (next), nullptr);
    const auto nextId = systemIdOf (*threadOf (next));
    EXPECT_TRUE (threadExists (nextId));
    EXPECT_NE (nextId, firstId);
}

TEST (AraSharedThread, ConcurrentFirstCallsGetOneThread)
{
    for (int round = 0; round < 20; ++round)
    {
        constexpr int callers = 8;
        std::atomic<bool> go { false };
        std::atomic<int> ready { 0 };
        std::vector<std::shared_ptr<SharedTimeSliceThread>> got (callers);
        std::vector<std::thread> threads;

        for (int i = 0; i < callers; ++i)
        {
            threads.emplace_back ([&, i]
            {
                ++ready;
                while (! go.load())
                    std::this_thread::yield();

                got[(size_t) i] = getSharedSampleReadingThread();
            });
        }

        while (ready.load() < callers)
            std::this_thread::yield();

        go = true;

        for (auto& thread : threads)
            thread.join();

        for (const auto& thread : got)
            EXPECT_EQ (thread, got.front()) << "round " << round;

        const auto id = systemIdOf (*got.front());
        got.clear();
        EXPECT_TRUE (eventually ([id] { return ! threadExists (id); })) << "round " << round;
    }
}
