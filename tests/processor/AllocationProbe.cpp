/*
 * Records the largest heap request made while a LargestAllocationProbe exists. The wrapped malloc,
 * calloc and realloc pass each byte count to note, which marks the wrapper as seen and, only while
 * probing, raises a shared atomic maximum before calling the real allocator. Outside sanitizer
 * builds, operator new and delete go through malloc and free, so C++ allocations are counted too.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    std::atomic<bool> probing { false };
    std::atomic<size_t> largest { 0 };
    std::atomic<bool> wrapperSeen { false };

    void note (size_t size) noexcept
    {
        wrapperSeen.store (true, std::memory_order_relaxed);

        if (! probing.load (std::memory_order_relaxed))
            return;

        auto current = largest.load (std::memory_order_relaxed);

        // Only ever raises largest: a failed exchange reloads current, so the loop ends once any
        // thread has stored a value at least as large. If largest is 100 and 64 arrives, it stays
        // 100.
        while (size > current && ! largest.compare_exchange_weak (current, size, std::memory_order_relaxed))
        {
        }
    }
}

extern "C"
{
    void* __real_malloc (size_t);
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);

    void* __wrap_malloc (size_t size)
    {
        note (size);
        return __real_malloc (size);
    }

    void* __wrap_calloc (size_t count, size_t size)
    {
        note (count * size);
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* block, size_t size)
    {
        note (size);
        return __real_realloc (block, size);
    }
}

// operator new through malloc, so the wrapper sees the standard library's requests too. The
// sanitizers bring their own operator new, which is left alone; they still see JUCE's buffers,
// which come from malloc.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
void* operator new (std::size_t size)
{
    // A zero-byte new must still return a distinct non-null block, hence the request for 1 byte.
    if (auto* block = std::malloc (size != 0 ? size : 1))
        return block;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size != 0 ? size : 1); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size != 0 ? size : 1); }
void operator delete (void* block) noexcept { std::free (block); }
void operator delete[] (void* block) noexcept { std::free (block); }
void operator delete (void* block, std::size_t) noexcept { std::free (block); }
void operator delete[] (void* block, std::size_t) noexcept { std::free (block); }
#endif

namespace yelt::test
{

LargestAllocationProbe::LargestAllocationProbe()
{
    // Cleared before probing turns on, so no request from before this probe counts.
    largest = 0;
    probing = true;
}

LargestAllocationProbe::~LargestAllocationProbe()
{
    probing = false;
}

size_t LargestAllocationProbe::getLargest() const
{
    return largest.load();
}

bool LargestAllocationProbe::isInstalled()
{
    // Any allocation at all proves the linker routed it here.
    static void* volatile sink = nullptr;
    // Stored through a volatile pointer so the optimiser cannot drop the malloc call that is meant
    // to reach the wrapper.
    sink = std::malloc (16);
    std::free (sink);
    return wrapperSeen.load();
}

} // namespace yelt::test
