// Counts heap allocations and mutex locks made on the audio thread, in steady blocks and at every
// transition: there must be none. This executable replaces the global allocation functions and
// wraps the pthread lock functions, so it holds only these tests.

#include "support/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>

extern "C" void* __real_malloc (size_t);

namespace
{
    // Counting is switched on around processBlock only, after the callback lock is taken the way a
    // wrapper takes it, so that lock is outside the count and every other one is inside.
    thread_local bool countingThisThread = false;
    thread_local long allocationsOnThisThread = 0;
    thread_local long locksOnThisThread = 0;

    void* allocate (std::size_t size)
    {
        if (countingThisThread)
            ++allocationsOnThisThread;

        if (auto* memory = __real_malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    struct Counts
    {
        long allocations = 0, locks = 0;
        bool operator== (const Counts& other) const { return allocations == other.allocations && locks == other.locks; }
    };

    std::ostream& operator<< (std::ostream& out, const Counts& counts)
    {
        return out << counts.allocations << " allocations, " << counts.locks << " locks";
    }

    /** What fn allocates and locks on this thread. */
    template <typename Fn>
    Counts countOnThisThread (Fn&& fn)
    {
        allocationsOnThisThread = 0;
        locksOnThisThread = 0;
        // Compiler barriers: malloc is known not to read this flag, so without them the compiler
        // may move the switch past the allocation.
        countingThisThread = true;
        std::atomic_signal_fence (std::memory_order_seq_cst);
        fn();
        std::atomic_signal_fence (std::memory_order_seq_cst);
        countingThisThread = false;
        return { allocationsOnThisThread, locksOnThisThread };
    }
}

// JUCE's own buffers come from malloc, not operator new, and its locks are pthread mutexes (so are
// std::mutex and the message queue's): the linker routes this executable's calls through these (see
// CMakeLists.txt).
extern "C"
{
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    void* __wrap_malloc (size_t size)
    {
        if (countingThisThread)
            ++allocationsOnThisThread;
        return __real_malloc (size);
    }

    void* __wrap_calloc (size_t count, size_t size)
    {
        if (countingThisThread)
            ++allocationsOnThisThread;
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* block, size_t size)
    {
        if (countingThisThread)
            ++allocationsOnThisThread;
        return __real_realloc (block, size);
    }

    int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (countingThisThread)
            ++locksOnThisThread;
        return __real_pthread_mutex_lock (mutex);
    }

    int __wrap_pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        if (countingThisThread)
            ++locksOnThisThread;
        return __real_pthread_mutex_trylock (mutex);
    }

    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* lock)
    {
        if (countingThisThread)
            ++locksOnThisThread;
        return __real_pthread_rwlock_rdlock (lock);
    }

    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* lock)
    {
        if (countingThisThread)
            ++locksOnThisThread;
        return __real_pthread_rwlock_wrlock (lock);
    }
}

void* operator new (std::size_t size)                          { return allocate (size); }
void* operator new[] (std::size_t size)                        { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept                        { std::free (p); }
void operator delete[] (void* p) noexcept                      { std::free (p); }
void operator delete (void* p, std::size_t) noexcept           { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept         { std::free (p); }

using namespace yelt::test;
using PositionInfo = juce::AudioPlayHead::PositionInfo;

namespace
{
/** Runs blocks as a wrapper does and adds up what they allocate and lock. */
struct BlockRunner
{
    explicit BlockRunner (AudioPluginAudioProcessor& p) : processor (p) { processor.setPlayHead (&playHead); }

    void run (const PositionInfo& position)
    {
        playHead.position = position;
        const juce::ScopedLock lock (processor.getCallbackLock());
        const auto counts = countOnThisThread ([this] { processor.processBlock (block, midi); });
        total.allocations += counts.allocations;
        total.locks += counts.locks;
    }

    /** What the blocks run since the last call allocated and locked. */
    Counts takeTotal() { return std::exchange (total, {}); }

    AudioPluginAudioProcessor& processor;
    FakePlayHead playHead;
    juce::AudioBuffer<float> block { 2, 512 };
    juce::MidiBuffer midi;
    Counts total;
};

PositionInfo stoppedAt (juce::int64 sample) { return playingAt (sample, 48000.0, false); }
}

TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    // Positive controls: what the counters must catch, through the same wrapping as the blocks.
    EXPECT_EQ (countOnThisThread ([] { auto p = std::make_unique<int> (1); (void) p; }).allocations, 1);
    static void* volatile sink = nullptr; // kept, so the compiler cannot drop the allocation
    EXPECT_EQ (countOnThisThread ([] { sink = std::malloc (64); }).allocations, 1);
    std::free (sink);

    juce::CriticalSection criticalSection;
    EXPECT_EQ (countOnThisThread ([&] { const juce::ScopedLock lock (criticalSection); }).locks, 1);

    std::mutex standardMutex;
    EXPECT_EQ (countOnThisThread ([&] { const std::lock_guard lock (standardMutex); }).locks, 1);

    // Posting a message, as the audio thread once did at every transition, does both.
    const auto posting = countOnThisThread ([] { juce::MessageManager::callAsync ([] {}); });
    EXPECT_GT (posting.allocations, 0);
    EXPECT_GT (posting.locks, 0);
    drainMessages();
}

TEST (RealtimeSafety, ATakeFromArmingToItsLimitStopNeitherAllocatesNorLocks)
{
    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.editorRef = &hooks; // an open window: the playback start is reported too
    BlockRunner runner (processor);

    runner.run (stoppedAt (0));
    runner.takeTotal();

    processor.recordArmed = true;
    runner.run (playingAt (0));                    // playback start and recording start
    EXPECT_EQ (runner.takeTotal(), Counts {}) << "arming block";

    runner.run (playingAt (512));                  // the take's first block
    EXPECT_EQ (runner.takeTotal(), Counts {}) << "first recorded block";

    // Up to the first block more than 90 s after the take's first one.
    juce::int64 time = 1024;
    for (; time <= 90 * 48000 + 512 + 512; time += 512)
        runner.run (playingAt (time));

    EXPECT_FALSE (processor.recordData.load()) << "the limit ended the take";
    EXPECT_EQ (runner.takeTotal(), Counts {}) << "90 s of recording and the limit stop";

    for (int i = 0; i < 20; ++i, time += 512)
        runner.run (playingAt (time));
    EXPECT_EQ (runner.takeTotal(), Counts {}) << "playing on after the limit";

    drainMessages();
    processor.editorRef = nullptr;
    EXPECT_EQ (hooks.calls, (std::vector<RecordingEditorHooks::Call> { RecordingEditorHooks::Call::hostPlaybackStarted,
                                                                       RecordingEditorHooks::Call::recordingStarted,
                                                                       RecordingEditorHooks::Call::takeStoppedAtLimit }));
}

TEST (RealtimeSafety, AHostStopAndTheConvertedTakeNeitherAllocateNorLock)
{
    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.editorRef = &hooks;
    BlockRunner runner (processor);

    processor.recordArmed = true;
    for (juce::int64 i = 0; i < 400; ++i)
        runner.run (playingAt (i * 512));
    runner.run (stoppedAt (400 * 512));            // host stop during the take
    EXPECT_FALSE (processor.recordData.load());
    EXPECT_EQ (runner.takeTotal(), Counts {}) << "a take ended by the host";

    drainMessages();
    processor.postCloudInputBuffer.setSize (1, 200 * 512);
    processor.postCloudInputBuffer.clear();
    processor.setTakePositions (playingAt (512), playingAt (400 * 512));

    for (juce::int64 i = 0; i < 400; ++i)
        runner.run (playingAt (i * 512));
    runner.run (stoppedAt (0));
    EXPECT_EQ (runner.takeTotal(), Counts {}) << "playing the converted take";

    processor.editorRef = nullptr;
    drainMessages();
}

TEST (RealtimeSafety, AnAraTriggerNeitherAllocatesNorLocks)
{
    AudioPluginAudioProcessor processor;
    processor.bindToARA (nullptr); // no renderer: a bound renderer's reader lock is its own affair
    processor.prepareToPlay (48000.0, 512);
    BlockRunner runner (processor);

    for (juce::int64 i = 0; i < 200; ++i)
    {
        if (i == 100)
            processor.araCaptureRequested = true;
        runner.run (playingAt (i * 512));
    }

    EXPECT_FALSE (processor.araCaptureRequested.load()) << "the trigger was taken";
    EXPECT_EQ (runner.takeTotal(), Counts {});
    drainMessages();
}
