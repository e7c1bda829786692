#pragma once

#include <atomic>
#include <cstddef>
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

/** The test executables' one view of the heap and the pthread locks.

    An executable that links the CMake target YeltAllocationCounter (tests/CMakeLists.txt) has the
    linker route its malloc, calloc, realloc and pthread lock functions (JUCE's locks, std::mutex and
    std::shared_mutex are pthread mutexes and read-write locks) through AllocationCounter.cpp, and
    operator new through malloc. Two questions are answered from there:
    - what one thread allocates and locks while it counts (countOnThisThread), for the audio
      thread, which must do neither;
    - the largest single heap request made on any thread while a LargestAllocationProbe exists, for
      readers of outside data, which must not size a buffer from what a header claims.

    The sanitizer builds bring their own operator new, which is left alone there: they still see
    JUCE's buffers and every C allocation, but not `new`. The per-thread counts are therefore only
    complete outside them, and the executables that assert them are built for no sanitizer.
*/
class AllocationCounter
{
public:
    /** True when the linker routes this executable's malloc through the counter. */
    static bool isInstalled();

    /** The switch of countOnThisThread. */
    static void startCountingOnThisThread();
    static ThreadCounts stopCountingOnThisThread();

    /** The switch of LargestAllocationProbe; one probe at a time. */
    static void startRecordingLargest();
    static void stopRecordingLargest();
    static size_t getLargestRecorded();
};

/** What fn allocates (operator new, malloc, calloc, realloc) and locks (pthread mutexes and
    read-write locks) on this thread.
*/
template <typename Fn>
ThreadCounts countOnThisThread (Fn&& fn)
{
    AllocationCounter::startCountingOnThisThread();
    // Compiler barriers: malloc is known not to read the switch, so without them the compiler may
    // move the switch past the allocation.
    std::atomic_signal_fence (std::memory_order_seq_cst);
    fn();
    std::atomic_signal_fence (std::memory_order_seq_cst);
    return AllocationCounter::stopCountingOnThisThread();
}

/** Records the largest single heap request made, on any thread, while it exists. */
class LargestAllocationProbe
{
public:
    LargestAllocationProbe()  { AllocationCounter::startRecordingLargest(); }
    ~LargestAllocationProbe() { AllocationCounter::stopRecordingLargest(); }

    size_t getLargest() const { return AllocationCounter::getLargestRecorded(); }

    static bool isInstalled() { return AllocationCounter::isInstalled(); }

    LargestAllocationProbe (const LargestAllocationProbe&) = delete;
    LargestAllocationProbe& operator= (const LargestAllocationProbe&) = delete;
};

} // namespace yelt::test
