#pragma once

#include <benchmark/benchmark.h>

namespace yelt::bench
{

/** What Google Benchmark's own main does, for the mains of the benchmark programs, which start JUCE
    first: status 1 for an argument it does not know.
*/
inline int runBenchmarks (int& argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace yelt::bench
