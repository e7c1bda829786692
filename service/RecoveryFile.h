#pragma once

#include <juce_core/juce_core.h>

namespace yelt::upload
{
    /** Keeps a good reply whose plug-in instance went away while it was on its way: the bytes
        exactly as received, in Documents/Yelt/Processed (both folders created when missing), named
        "Yelt_Processed_Recovered_" + the local time as "%Y-%m-%d_%H-%M-%S" + ".wav". A name that is
        taken (a second recovery in the same second) gets a free sibling, so both are kept. The file
        is complete or absent. Returns it, or File() when nothing could be written.
    */
    juce::File writeRecoveryFile (const juce::MemoryBlock& body, juce::Time now);
}
