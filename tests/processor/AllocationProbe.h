#pragma once

#include <cstddef>

namespace yelt::test
{

/** Records the largest single heap request made, on any thread, while it exists.

    The test executable is linked with the linker wrapping malloc, calloc and realloc (which JUCE's
    buffers use) and with operator new routed through them, so every allocation made by the
    plug-in's code is seen. One probe at a time.
*/
class LargestAllocationProbe
{
public:
    LargestAllocationProbe();
    ~LargestAllocationProbe();

    size_t getLargest() const;

    static bool isInstalled();
};

} // namespace yelt::test
