#pragma once

#include <juce_core/juce_core.h>

namespace yelt::account
{

/** Replaces a small account file as a whole or not at all, with the permission bits it must have
    from the first byte on.

    The bytes go to a hidden temporary file beside the target that is created with `mode` (so a
    token is never readable by others, not even for a moment), written, flushed to disk, checked
    to hold every byte and only then renamed over the target. Any failure (a full disk, a folder
    in the target's place, a missing folder) removes the temporary file, leaves the old target as
    it was and returns false.
*/
bool replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& contents, int mode);

/** Creates `folder` with `mode` (and any missing parents with the usual bits) when nothing exists
    at its path. Returns true when a folder is there afterwards.
*/
bool createPrivateFolder (const juce::File& folder, int mode);

} // namespace yelt::account
