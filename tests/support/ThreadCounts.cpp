/*
 * Counts heap allocations and lock acquisitions made on the calling thread while a per-thread
 * switch is on. The replacement operator new forms go through allocate, and the linker-wrapped
 * malloc, calloc, realloc and pthread lock functions each call count before forwarding to the real
 * function. startCountingOnThisThread zeroes both counters and turns the switch on;
 * stopCountingOnThisThread turns it off and returns the totals, so the two calls pair up on one
 * thread.
 */
#include "support/ThreadCounts.h"

#include <cstdlib>
#include <new>
#include <pthread.h>

// allocate calls the real malloc directly, because going through malloc would reach __wrap_malloc
// and count one operator new twice.
extern "C" void* __real_malloc (size_t);

namespace
{
    // thread_local, so activity on other threads never changes this thread's switch or counts.
    thread_local bool countingThisThread = false;
    thread_local long allocationsOnThisThread = 0;
    thread_local long locksOnThisThread = 0;

    void count (long& counter)
    {
        // While the switch is off, the counter keeps its value until the next start resets it.
        if (countingThisThread)
            ++counter;
    }

    void* allocate (std::size_t size)
    {
        count (allocationsOnThisThread);

        // A zero-byte request becomes one byte so that operator new returns a non-null pointer,
        // and a null result throws bad_alloc.
        if (auto* memory = __real_malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }
}

namespace yelt::test
{

void startCountingOnThisThread()
{
    // The counters are reset before the switch goes on, so a second count does not include the
    // first one's totals.
    allocationsOnThisThread = 0;
    locksOnThisThread = 0;
    countingThisThread = true;
}

ThreadCounts stopCountingOnThisThread()
{
    countingThisThread = false;
    return { allocationsOnThisThread, locksOnThisThread };
}

std::ostream& operator<< (std::ostream& out, const ThreadCounts& counts)
{
    return out << counts.allocations << " allocations, " << counts.locks << " locks";
}

} // namespace yelt::test

// JUCE's own buffers come from malloc, not operator new: the linker routes the C allocation
// functions and the pthread lock functions of the executable through these.
extern "C"
{
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_tryrdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    // Each call counts once, whatever its outcome, so a trylock that fails still adds a lock.
    void* __wrap_malloc (size_t size)                         { count (allocationsOnThisThread); return __real_malloc (size); }
    void* __wrap_calloc (size_t n, size_t size)               { count (allocationsOnThisThread); return __real_calloc (n, size); }
    void* __wrap_realloc (void* block, size_t size)           { count (allocationsOnThisThread); return __real_realloc (block, size); }
    int __wrap_pthread_mutex_lock (pthread_mutex_t* m)        { count (locksOnThisThread); return __real_pthread_mutex_lock (m); }
    int __wrap_pthread_mutex_trylock (pthread_mutex_t* m)     { count (locksOnThisThread); return __real_pthread_mutex_trylock (m); }
    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l)    { count (locksOnThisThread); return __real_pthread_rwlock_rdlock (l); }
    int __wrap_pthread_rwlock_tryrdlock (pthread_rwlock_t* l) { count (locksOnThisThread); return __real_pthread_rwlock_tryrdlock (l); }
    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l)    { count (locksOnThisThread); return __real_pthread_rwlock_wrlock (l); }
}

void* operator new (std::size_t size)   { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms count like the throwing ones and turn bad_alloc into nullptr.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Memory from allocate comes from the real malloc, so std::free releases it, and frees are not
// counted.
void operator delete (void* p) noexcept                { std::free (p); }
void operator delete[] (void* p) noexcept              { std::free (p); }
void operator delete (void* p, std::size_t) noexcept   { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
