#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** What a voice-library page's "selectvoice" link chooses: the voice's name, decoded, and its
    credits per second.
*/
struct VoiceSelection
{
    /** Longest name taken, in characters once decoded. */
    static constexpr int maxNameLength = 256;

    /** The credits-per-second range taken; a rate outside it is held at its nearer end. The
        waveform view's cost line and the upload work within it.
    */
    static constexpr int minCps = 0, maxCps = 1'000'000;

    juce::String voice;
    int cps = 0;

    /** Reads a link's still-encoded name (urlDecode) and its rate. A name with a control
        character, or longer than maxNameLength, is refused: nothing, and the link changes nothing.
        The empty name is taken (it clears the choice).
    */
    static std::optional<VoiceSelection> fromLink (const juce::String& encodedVoice, int cps);
};

} // namespace yelt
