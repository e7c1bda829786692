// Counts heap allocations made on the audio thread while it records and plays: there must be none.
// This executable replaces the global allocation functions, so it holds only these tests.

#include "support/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" void* __real_malloc (size_t);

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

// JUCE's own buffers come from malloc, not operator new: the linker routes this executable's
// calls through these (see CMakeLists.txt).
extern "C"
{
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);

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

namespace
{
struct BlockRunner
{
    explicit BlockRunner (AudioPluginAudioProcessor& p) : processor (p) { processor.setPlayHead (&playHead); }

    void run (const juce::AudioPlayHead::PositionInfo& position)
    {
        playHead.position = position;
        const juce::ScopedLock lock (processor.getCallbackLock());
        processor.processBlock (block, midi);
    }

    AudioPluginAudioProcessor& processor;
    FakePlayHead playHead;
    juce::AudioBuffer<float> block { 2, 512 };
    juce::MidiBuffer midi;
};
}

TEST (RealtimeAllocations, RecordingAndPlayingBlocksAllocateNothing)
{
    ScopedTemporaryHome home;
    RecordingEditorHooks hooks;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.editorRef = &hooks;
    BlockRunner runner (processor);

    // The transitions (arming, first block) post messages, which may allocate; the take after them
    // must not.
    processor.recordArmed = true;
    runner.run (playingAt (0));
    runner.run (playingAt (512));

    {
        ScopedAllocationCount allocations;
        for (juce::int64 i = 2; i < 400; ++i)
            runner.run (playingAt (i * 512));
        EXPECT_EQ (allocations.count(), 0) << "while recording";
    }

    runner.run (playingAt (0, 48000.0, false));
    drainMessages();

    processor.postCloudInputBuffer.setSize (1, 200 * 512);
    processor.setTakePositions (playingAt (512), playingAt (400 * 512));
    runner.run (playingAt (0));

    {
        ScopedAllocationCount allocations;
        for (juce::int64 i = 1; i < 400; ++i)
            runner.run (playingAt (i * 512));
        EXPECT_EQ (allocations.count(), 0) << "while playing the converted take";
    }

    processor.editorRef = nullptr;
    drainMessages();
}

TEST (RealtimeAllocations, BoundToAraPlayingBlocksPostNothingWithoutACaptureRequest)
{
    AudioPluginAudioProcessor processor;
    processor.bindToARA (nullptr);
    processor.prepareToPlay (48000.0, 512);
    BlockRunner runner (processor);
    runner.run (playingAt (0));

    {
        ScopedAllocationCount allocations;
        for (juce::int64 i = 1; i < 200; ++i)
            runner.run (playingAt (i * 512));
        EXPECT_EQ (allocations.count(), 0);
    }

    // A capture request does post (and the counter sees the allocation that costs).
    {
        ScopedAllocationCount allocations;
        processor.araCaptureRequested = true;
        runner.run (playingAt (200 * 512));
        EXPECT_GT (allocations.count(), 0);
    }
    drainMessages();
}
