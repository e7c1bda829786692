#include "service/BoundedRead.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace yelt
{

bool StreamCanceller::attach (juce::WebInputStream& stream)
{
    const std::scoped_lock scoped (lock);

    if (cancelled)
        return false;

    current = &stream;
    return true;
}

void StreamCanceller::detach()
{
    const std::scoped_lock scoped (lock);
    current = nullptr;
}

void StreamCanceller::cancel()
{
    const std::scoped_lock scoped (lock);
    cancelled = true;

    if (current != nullptr)
        current->cancel();
}

bool StreamCanceller::hasFailed (juce::WebInputStream& stream)
{
    const std::scoped_lock scoped (lock);
    return cancelled || stream.isError();
}

juce::int64 StreamCanceller::getTotalLength (juce::WebInputStream& stream)
{
    const std::scoped_lock scoped (lock);
    return stream.getTotalLength();
}

//==============================================================================
DeadlineWatch::DeadlineWatch (StreamCanceller& canceller, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));

    watcher = std::thread ([this, &canceller, deadline]
    {
        std::unique_lock<std::mutex> held (lock);

        if (wake.wait_until (held, deadline, [this] { return stopping; }))
            return;

        expired = true;
        held.unlock();
        canceller.cancel();
    });
}

DeadlineWatch::~DeadlineWatch()
{
    {
        const std::scoped_lock scoped (lock);
        stopping = true;
    }

    wake.notify_all();
    watcher.join();
}

//==============================================================================
namespace
{
    // Curl's read blocks until the whole piece has arrived or the reply has ended; the deadline
    // watch ends a read that takes too long, so pieces can be large: each read then empties
    // curl's own buffer instead of shifting what is left in it.
    constexpr size_t largestPiece = 8 * 1024 * 1024;

    // Without an announced length the block grows by doubling from here.
    constexpr size_t initialCapacity = 64 * 1024;
}

BodyRead readBoundedBody (juce::WebInputStream& stream, StreamCanceller& canceller,
                          juce::MemoryBlock& body, size_t maxBytes, double deadlineMs)
{
    body.reset();

    const auto fail = [&body] (BodyRead why)
    {
        body.reset();
        return why;
    };

    const auto remainingMs = deadlineMs - juce::Time::getMillisecondCounterHiRes();

    if (remainingMs <= 0.0)
        return BodyRead::timedOut;

    const DeadlineWatch watch (canceller, (int) std::ceil (remainingMs));

    const auto stopped = [&]
    {
        return watch.hasExpired() ? BodyRead::timedOut : BodyRead::cancelled;
    };

    const auto announced = canceller.getTotalLength (stream);

    if (announced > (juce::int64) maxBytes)
        return BodyRead::tooLarge;

    // One byte beyond the cap is room enough to see that a body is too large. With an announced
    // length the whole body fits at once and is never copied on its way in.
    const auto limit = maxBytes + 1;
    auto capacity = announced >= 0 ? (size_t) announced + 1 : std::min (limit, initialCapacity);
    body.setSize (capacity, false);

    size_t used = 0;

    for (;;)
    {
        if (canceller.isCancelled())
            return fail (stopped());

        if (used == capacity)
        {
            if (capacity >= limit)
                return fail (BodyRead::tooLarge);

            capacity = std::min (limit, capacity * 2);
            body.setSize (capacity, false);
        }

        const auto wanted = (int) std::min (largestPiece, capacity - used);
        const auto numRead = stream.read (static_cast<char*> (body.getData()) + used, wanted);

        if (numRead <= 0)
            break;

        used += (size_t) numRead;
    }

    body.setSize (used, false);

    if (canceller.hasFailed (stream))
        return fail (canceller.isCancelled() ? stopped() : BodyRead::cutShort);

    if (announced >= 0 && (juce::int64) used != announced)
        return fail (BodyRead::cutShort);

    return BodyRead::complete;
}

} // namespace yelt
