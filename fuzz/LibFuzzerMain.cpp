// One libFuzzer target: YELT_FUZZ_ENTRY names the entry of FuzzEntryPoints.h it runs.

#include "FuzzEntryPoints.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    yelt::fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return yelt::fuzz::YELT_FUZZ_ENTRY (data, size);
}
