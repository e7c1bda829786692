#pragma once

#include <atomic>
#include <ostream>

namespace yelt::test
{

/** What a stretch of code allocated and locked on its own thread. */
struct ThreadCounts
{
    long allocations = 0, locks = 0;

    bool operator== (const ThreadCounts& other) const { return allocations == other.allocations && locks == other.locks; }
};

std::ostream& operator<< (std::ostream& out, const ThreadCounts& counts);

/** The switch of countOnThisThread. */
void startCountingOnThisThread();
ThreadCounts stopCountingOnThisThread();

/** What fn allocates (operator new, malloc, calloc, realloc) and locks (pthread mutexes and
    read-write locks, which JUCE's locks, std::mutex and std::shared_mutex are) on this thread.

    Counts only in an executable that has ThreadCounts.cpp among its sources and is linked with
    YELT_THREAD_COUNTS_LINK_OPTIONS (tests/CMakeLists.txt): that file replaces the allocation
    functions, and the linker routes the C ones and the lock functions through it. It is an
    executable of its own, outside the sanitizer builds, which replace the same functions.
*/
template <typename Fn>
ThreadCounts countOnThisThread (Fn&& fn)
{
    startCountingOnThisThread();
    // Compiler barriers: malloc is known not to read the switch, so without them the compiler may
    // move the switch past the allocation.
    std::atomic_signal_fence (std::memory_order_seq_cst);
    fn();
    std::atomic_signal_fence (std::memory_order_seq_cst);
    return stopCountingOnThisThread();
}

} // namespace yelt::test
