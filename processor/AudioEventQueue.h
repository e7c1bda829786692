#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <type_traits>

namespace yelt
{

/** A fixed ring of small events from one writer to one reader, with no allocation and no lock.

    The audio thread records what happened in a block here and the message thread collects it later,
    so the audio thread never waits for the message thread. Storage is part of the object, so
    nothing is allocated after construction. Writers on different threads must take turns under a
    lock of their own (the processor's callback lock); the reader is one thread.
*/
template <typename Event, int capacity>
class AudioEventQueue
{
    static_assert (std::is_trivially_copyable_v<Event>, "events are copied into preallocated slots");
    static_assert (capacity >= 2);

public:
    /** Writer side. False, with nothing stored, when every slot is taken. */
    bool push (const Event& event) noexcept
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 > 0)
            slots[(size_t) scope.startIndex1] = event;
        else if (scope.blockSize2 > 0)
            slots[(size_t) scope.startIndex2] = event;
        else
            return false;

        return true;
    }

    /** Reader side: the oldest event, or nothing. */
    std::optional<Event> pop() noexcept
    {
        const auto scope = fifo.read (1);

        if (scope.blockSize1 > 0)
            return slots[(size_t) scope.startIndex1];

        if (scope.blockSize2 > 0)
            return slots[(size_t) scope.startIndex2];

        return std::nullopt;
    }

    bool isEmpty() const noexcept { return fifo.getNumReady() == 0; }

    /** How many events fit before push() refuses one. */
    static constexpr int maxPending = capacity - 1;

private:
    juce::AbstractFifo fifo { capacity };
    std::array<Event, (size_t) capacity> slots {};
};

} // namespace yelt
