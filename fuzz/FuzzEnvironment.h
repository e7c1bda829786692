#pragma once

#include <juce_core/juce_core.h>

class AudioPluginAudioProcessor;

namespace yelt::fuzz
{
    /** One processor for the whole run, prepared at 48000 Hz, as a host restores states into a
        living instance. Never deleted.
    */
    AudioPluginAudioProcessor& fuzzedProcessor();

    /** The scratch HOME that setUp() made. */
    juce::File scratchHome();

    /** Writes the bytes to the file, replacing it, or aborts: an entry that cannot lay out its
        input would report nothing.
    */
    void writeScratchFile (const juce::File& file, const void* data, size_t size);

    /** Stops the run: the plug-in broke a promise about this input. */
    [[noreturn]] void fail (const char* what);
}
