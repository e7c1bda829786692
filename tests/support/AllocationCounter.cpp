/*
 * Counts heap requests and pthread lock calls by taking over the C allocation and lock functions
 * that the linker routes here as __wrap_ symbols; each wrapper records the call and then forwards
 * it to the matching __real_ function. The per-thread counts are thread_local and grow only on a
 * thread between startCountingOnThisThread and stopCountingOnThisThread. The largest request is a
 * process-wide atomic that any thread can raise while recording is on. The replacement operator
 * new and delete go through malloc and free, so C++ allocations reach the same wrapper, except in
 * sanitizer builds.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>
#include <pthread.h>

namespace
{
    // These are thread_local, so a counted thread ignores what other threads allocate at the same
    // time, and a plain increment is enough.
    thread_local bool countingThisThread = false;
    thread_local long allocationsOnThisThread = 0;
    thread_local long locksOnThisThread = 0;

    // These are shared by every thread, and no other data is ordered by them, so relaxed loads and
    // stores are enough.
    std::atomic<bool> recordingLargest { false };
    std::atomic<size_t> largest { 0 };
    std::atomic<bool> wrapperSeen { false };

    void countLock()
    {
        if (countingThisThread)
            ++locksOnThisThread;
    }

    // This runs inside malloc itself, so it must not allocate: that would call the wrapper again.
    void countAllocation (size_t size) noexcept
    {
        // This is set on every call, counting or not, so the probe allocation in isInstalled sets
        // it.
        wrapperSeen.store (true, std::memory_order_relaxed);

        if (countingThisThread)
            ++allocationsOnThisThread;

        // While no probe is active, the shared maximum is left alone.
        if (! recordingLargest.load (std::memory_order_relaxed))
            return;

        auto current = largest.load (std::memory_order_relaxed);

        // On failure, compare_exchange_weak reloads current. Example: the maximum is 100 and two
        // threads bring 300 and 200. If 200 is stored first, the thread with 300 reloads 200,
        // retries and stores 300. The thread with 200 then reloads 300 and stops.
        while (size > current && ! largest.compare_exchange_weak (current, size, std::memory_order_relaxed))
        {
        }
    }
}

// JUCE's own buffers come from malloc, not operator new: the linker routes the C allocation
// functions and the pthread lock functions of the executable through these.
extern "C"
{
    void* __real_malloc (size_t);
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_tryrdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    void* __wrap_malloc (size_t size)                         { countAllocation (size); return __real_malloc (size); }
    // The recorded size is the product n times size.
    void* __wrap_calloc (size_t n, size_t size)               { countAllocation (n * size); return __real_calloc (n, size); }
    // A realloc counts as one allocation of its new size, even when it shrinks the block.
    void* __wrap_realloc (void* block, size_t size)           { countAllocation (size); return __real_realloc (block, size); }
    // A trylock counts whether or not it takes the lock.
    int __wrap_pthread_mutex_lock (pthread_mutex_t* m)        { countLock(); return __real_pthread_mutex_lock (m); }
    int __wrap_pthread_mutex_trylock (pthread_mutex_t* m)     { countLock(); return __real_pthread_mutex_trylock (m); }
    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l)    { countLock(); return __real_pthread_rwlock_rdlock (l); }
    int __wrap_pthread_rwlock_tryrdlock (pthread_rwlock_t* l) { countLock(); return __real_pthread_rwlock_tryrdlock (l); }
    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l)    { countLock(); return __real_pthread_rwlock_wrlock (l); }
}

// operator new through malloc (the wrapped one: the linker routes this file's calls too), so the
// standard library's requests are seen as well.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
void* operator new (std::size_t size)
{
    // A zero-byte request becomes one byte, so new never returns null for size 0. A failed request
    // throws at once.
    if (auto* block = std::malloc (size != 0 ? size : 1))
        return block;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { return std::malloc (size != 0 ? size : 1); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size != 0 ? size : 1); }
// Blocks came from malloc, so they go back to free; the sized forms ignore the size.
void operator delete (void* block) noexcept                { std::free (block); }
void operator delete[] (void* block) noexcept              { std::free (block); }
void operator delete (void* block, std::size_t) noexcept   { std::free (block); }
void operator delete[] (void* block, std::size_t) noexcept { std::free (block); }
#endif

namespace yelt::test
{

bool AllocationCounter::isInstalled()
{
    // Any allocation at all proves the linker routed it here.
    static void* volatile sink = nullptr;
    // The volatile static keeps the compiler from dropping this malloc and free pair.
    sink = std::malloc (16);
    std::free (sink);
    return wrapperSeen.load();
}

void AllocationCounter::startCountingOnThisThread()
{
    allocationsOnThisThread = 0;
    locksOnThisThread = 0;
    // The counters are zeroed before the switch turns on, so each stretch starts from nothing.
    countingThisThread = true;
}

ThreadCounts AllocationCounter::stopCountingOnThisThread()
{
    // The switch is cleared before the counts are read, so nothing after this point adds to them.
    countingThisThread = false;
    return { allocationsOnThisThread, locksOnThisThread };
}

void AllocationCounter::startRecordingLargest()
{
    // A second start would zero the first probe's value, hence one probe at a time.
    largest = 0;
    recordingLargest = true;
}

void AllocationCounter::stopRecordingLargest()
{
    recordingLargest = false;
}

size_t AllocationCounter::getLargestRecorded()
{
    return largest.load();
}

std::ostream& operator<< (std::ostream& out, const ThreadCounts& counts)
{
    return out << counts.allocations << " allocations, " << counts.locks << " locks";
}

} // namespace yelt::test
