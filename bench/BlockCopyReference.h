#pragma once

// The reference that the audio thread's figures stand beside: copying a block's two channels once.

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

namespace yelt::bench
{

struct BlockCopy
{
    explicit BlockCopy (int numSamples) : source (2, numSamples), destination (2, numSamples) { source.clear(); }

    void run()
    {
        for (int channel = 0; channel < 2; ++channel)
            std::memcpy (destination.getWritePointer (channel), source.getReadPointer (channel),
                         (size_t) source.getNumSamples() * sizeof (float));

        benchmark::ClobberMemory();
    }

    juce::AudioBuffer<float> source, destination;
};

/** The copy of a block of state.range (0) frames, as a benchmark of its own. */
inline void copyTheBlock (benchmark::State& state)
{
    BlockCopy copy ((int) state.range (0));

    for (auto _ : state)
        copy.run();

    state.SetItemsProcessed (state.iterations() * state.range (0));
}

} // namespace yelt::bench
