// Counts heap allocations on the audio thread of a bound instance while its renderer plays: there
// must be none. This executable replaces the allocation functions, so it holds only these tests.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <new>
#include <thread>

extern "C" void* __real_malloc (size_t);
extern "C" void* __real_calloc (size_t, size_t);
extern "C" void* __real_realloc (void*, size_t);

namespace
{
    thread_local bool countingThisThread = false;
    thread_local long allocationsOnThisThread = 0;

    void* allocate (std::size_t size)
    {
        if (countingThisThread)
            ++allocationsOnThisThread;

        if (auto* memory = __real_malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    struct ScopedAllocationCount
    {
        ScopedAllocationCount()  { allocationsOnThisThread = 0; countingThisThread = true; }
        ~ScopedAllocationCount() { countingThisThread = false; }
        long count() const       { return allocationsOnThisThread; }
    };
}

// JUCE's buffers come from malloc rather than operator new: the linker routes this executable's
// calls through these (see CMakeLists.txt).
extern "C"
{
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
    explicit Session (Mode mode)
    {
        auto* stereo = document.addSource (numberedSamples (2, 20 * 48000), rate);
        auto* mono = document.addSource (numberedSamples (1, 20 * 48000, 10.0f), rate);
        auto* threeChannels = document.addSource (numberedSamples (3, 48000), rate);
        auto* switchedOff = document.addSource (numberedSamples (2, 48000), rate, false);
        auto* shortSource = document.addSource (numberedSamples (2, 1000), rate);

        bound.addRegion (document.addRegion (stereo, { 0.0, 20.0 }));
        bound.addRegion (document.addRegion (mono, { 0.01, 19.0, 0.5 }));
        bound.addRegion (document.addRegion (threeChannels, { 0.0, 1.0 }));
        bound.addRegion (document.addRegion (switchedOff, { 0.0, 1.0 }));
        bound.addRegion (document.addRegion (shortSource, { 0.0, 20.0 }));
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

    AraTestDocument document;
    BoundProcessor bound { document };
};

/** Plays `seconds` of blocks the size of `block` from `start`, as the host's audio thread does. */
void play (Session& session, juce::int64 start, juce::AudioBuffer<float>& block, double seconds)
{
    const auto blockSize = block.getNumSamples();

    for (juce::int64 position = start; position < start + (juce::int64) (seconds * rate); position += blockSize)
    {
        block.clear();
        session.bound.runBlock (block, hostPosition (position, rate));
    }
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

        {
            ScopedAllocationCount allocations;
            play (session, 0, prepared, 2.0);
            play (session, 2 * 48000, smaller, 0.5);
            play (session, (juce::int64) (2.5 * 48000), longer, 1.0); // read in slices
            EXPECT_EQ (allocations.count(), 0) << context;
        }
    }

    drainMessages();
}
