/*
 * Restores the input into one long-lived processor as a host would, and then checks two promises.
 * The state must save again, and the restored take must fit inside its buffer.
 */
#include "FuzzEntryPoints.h"
#include "FuzzEnvironment.h"

#include "processor/PluginProcessor.h"

namespace yelt::fuzz
{

AudioPluginAudioProcessor& fuzzedProcessor()
{
    // Built once, on the first call, by the lambda.
    static auto* const processor = []
    {
        auto* p = new AudioPluginAudioProcessor();
        p->setRateAndBufferSizeDetails (48000.0, 512);
        return p;
    }();

    return *processor;
}

int savedState (const std::uint8_t* data, std::size_t size)
{
    auto& processor = fuzzedProcessor();
    // Clamped so that an input longer than int can hold doesn't wrap to a negative size when cast.
    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    // Whatever was restored saves again, and the take fits its buffer.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // A saved block of 8 bytes or fewer counts as not saved.
    if (saved.getSize() <= 8)
        fail ("the restored state does not save");

    if (processor.recordBufferLen.load() > (juce::int64) processor.recordBuffer.getNumSamples())
        fail ("the restored take is longer than its buffer");

    return 0;
}

} // namespace yelt::fuzz
