// Benchmarks run with JUCE's message manager on the main thread, as the plug-in's code expects.

#include "RunBenchmarks.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return yelt::bench::runBenchmarks (argc, argv);
}
