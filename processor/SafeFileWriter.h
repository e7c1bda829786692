#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace yelt
{

/** Replaces a file as a whole or not at all.

    The contents go to a hidden temporary file in the target's folder, which is flushed to disk,
    checked to hold every byte written and only then renamed over the target. A failure at any
    step removes the temporary file and leaves an existing target untouched, so a caller that gets
    true can rely on the file being complete.
*/
class SafeFileWriter
{
public:
    /** Writes what writeContents puts into the stream; writeContents returns false to abandon. */
    static bool write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContents);

    static bool replaceWithData (const juce::File& target, const void* data, size_t numBytes);
    static bool replaceWithData (const juce::File& target, const juce::MemoryBlock& data);

private:
    SafeFileWriter() = delete;
};

} // namespace yelt
