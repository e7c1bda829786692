#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** Replaces a file as a whole or not at all.

    The bytes go to a hidden temporary file in the target's folder, which is written, flushed to
    disk, checked to hold every byte and only then renamed over the target. A failure at any step
    (a full disk, a folder in the target's place, a missing folder) removes the temporary file,
    leaves an existing target untouched and returns false, so a caller that gets true can rely on
    the file being complete.
*/
class SafeFileWriter
{
public:
    /** With exactMode the file has those permission bits from its first byte on (a token is never
        readable by others, not even for a moment); without it the usual bits and umask apply.
    */
    static bool replaceWithData (const juce::File& target, const void* data, size_t numBytes,
                                 std::optional<int> exactMode = std::nullopt);
    static bool replaceWithData (const juce::File& target, const juce::MemoryBlock& data,
                                 std::optional<int> exactMode = std::nullopt);

private:
    SafeFileWriter() = delete;
};

} // namespace yelt
