// Counts heap allocations and locks on the audio thread of a bound instance while its renderer
// plays: no allocation at all, and no lock but the read-ahead's own short one. This executable
// replaces the allocation functions and wraps the pthread lock functions, so it holds only these tests.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <thread>

extern "C" void* __real_malloc (size_t);

namespace
{
    // Switched on around processBlock only, once the callback lock is taken the way a wrapper
    // takes it: that lock is outside the count and every other one inside.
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

    void count (long& counter)
    {
        if (countingThisThread)
            ++counter;
    }
}

// JUCE's buffers come from malloc rather than operator new, and its locks are pthread mutexes (so
// are std::mutex and std::shared_mutex): the linker routes this executable's calls through these
// (see CMakeLists.txt).
extern "C"
{
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_tryrdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    void* __wrap_malloc (size_t size)                       { count (allocationsOnThisThread); return __real_malloc (size); }
    void* __wrap_calloc (size_t n, size_t size)             { count (allocationsOnThisThread); return __real_calloc (n, size); }
    void* __wrap_realloc (void* block, size_t size)         { count (allocationsOnThisThread); return __real_realloc (block, size); }
    int __wrap_pthread_mutex_lock (pthread_mutex_t* m)      { count (locksOnThisThread); return __real_pthread_mutex_lock (m); }
    int __wrap_pthread_mutex_trylock (pthread_mutex_t* m)   { count (locksOnThisThread); return __real_pthread_mutex_trylock (m); }
    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l)  { count (locksOnThisThread); return __real_pthread_rwlock_rdlock (l); }
    int __wrap_pthread_rwlock_tryrdlock (pthread_rwlock_t* l) { count (locksOnThisThread); return __real_pthread_rwlock_tryrdlock (l); }
    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l)  { count (locksOnThisThread); return __real_pthread_rwlock_wrlock (l); }
}

void* operator new (std::size_t size)   { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept                { std::free (p); }
void operator delete[] (void* p) noexcept              { std::free (p); }
void operator delete (void* p, std::size_t) noexcept   { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace yelt::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int preparedBlock = 512;

enum class Mode { readAhead, offlineReadAhead, offlineDirect };

/** A bound instance with the regions a session throws at a renderer: stereo and mono sources, a
    layout the renderer cannot mix, samples switched off, and a region running past its source.
*/
struct Session
{
    static constexpr bool oneRegion = true;

    explicit Session (Mode mode, bool onlyOneRegion = false)
    {
        auto* stereo = document.addSource (numberedSamples (2, 20 * 48000), rate);
        bound.addRegion (document.addRegion (stereo, { 0.0, 20.0 }));

        if (! onlyOneRegion)
            addTheOtherRegions();

        bound.prepare (rate, preparedBlock);

        if (mode == Mode::offlineDirect)
        {
            // The host renders this instance only offline: no read-ahead, the audio thread reads
            // the host itself.
            const juce::ScopedLock lock (bound->getCallbackLock());
            bound.release();
            bound.getRenderer().prepareToPlay (rate, preparedBlock, 2, juce::AudioProcessor::singlePrecision,
                                               yelt::ara::ARARenderer::AlwaysNonRealtime::yes);
        }

        bound->setNonRealtime (mode != Mode::readAhead);
    }

    void addTheOtherRegions()
    {
        auto* mono = document.addSource (numberedSamples (1, 20 * 48000, 10.0f), rate);
        auto* threeChannels = document.addSource (numberedSamples (3, 48000), rate);
        auto* switchedOff = document.addSource (numberedSamples (2, 48000), rate, false);
        auto* shortSource = document.addSource (numberedSamples (2, 1000), rate);

        bound.addRegion (document.addRegion (mono, { 0.01, 19.0, 0.5 }));
        bound.addRegion (document.addRegion (threeChannels, { 0.0, 1.0 }));
        bound.addRegion (document.addRegion (switchedOff, { 0.0, 1.0 }));
        bound.addRegion (document.addRegion (shortSource, { 0.0, 20.0 }));
    }

    AraTestDocument document;
    BoundProcessor bound { document };
};

struct Counts
{
    long allocations = 0, locks = 0, blocks = 0;
};

/** Plays `seconds` of blocks the size of `block` from `start`, as the host's audio thread does, and
    counts what processBlock allocates and locks.
*/
Counts play (Session& session, juce::int64 start, juce::AudioBuffer<float>& block, double seconds)
{
    Counts counts;
    auto& processor = session.bound.get();
    juce::MidiBuffer midi;
    const auto blockSize = block.getNumSamples();

    for (juce::int64 position = start; position < start + (juce::int64) (seconds * rate); position += blockSize)
    {
        block.clear();
        session.bound.getPlayHead().setPosition (hostPosition (position, rate));
        const juce::ScopedLock lock (processor.getCallbackLock());

        allocationsOnThisThread = 0;
        locksOnThisThread = 0;
        countingThisThread = true;
        std::atomic_signal_fence (std::memory_order_seq_cst);
        processor.processBlock (block, midi);
        std::atomic_signal_fence (std::memory_order_seq_cst);
        countingThisThread = false;

        counts.allocations += allocationsOnThisThread;
        counts.locks += locksOnThisThread;
        ++counts.blocks;
    }

    return counts;
}
} // namespace

TEST (AraRealtimeAllocations, BoundBlocksAllocateNothing)
{
    ScopedTemporaryHome home;

    for (const auto mode : { Mode::readAhead, Mode::offlineReadAhead, Mode::offlineDirect })
    {
        const auto context = mode == Mode::readAhead ? "real time" : mode == Mode::offlineReadAhead ? "offline, read ahead" : "offline, direct";
        Session session (mode);
        juce::AudioBuffer<float> prepared (2, preparedBlock), smaller (2, 64), longer (2, 2000);

        // The first block of a position starts the read-ahead there; let it fill.
        play (session, 0, prepared, 0.1);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        EXPECT_EQ (play (session, 0, prepared, 2.0).allocations, 0) << context;
        EXPECT_EQ (play (session, 2 * 48000, smaller, 0.5).allocations, 0) << context;
        EXPECT_EQ (play (session, (juce::int64) (2.5 * 48000), longer, 1.0).allocations, 0) << context << ", longer blocks";
    }

    drainMessages();
}

TEST (AraRealtimeAllocations, AReadAheadBlockTakesOnlyTheReadAheadsOwnLock)
{
    // One region: each block reads once, through BufferingAudioReader, whose short lock guards its
    // blocks against the reading thread swapping them. Nothing else may lock.
    ScopedTemporaryHome home;
    Session session (Mode::readAhead, Session::oneRegion);
    juce::AudioBuffer<float> block (2, preparedBlock);
    play (session, 0, block, 0.1);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    const auto counts = play (session, 0, block, 2.0);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.locks, counts.blocks);
    drainMessages();
}
