#pragma once

#include "processor/VoiceChoice.h"

namespace yelt
{

/** What a voice-library page's "selectvoice" link chooses. */
struct VoiceSelection
{
    /** Reads a link's still-encoded name (urlDecode) and its rate, and checks them as
        VoiceChoice::checked does: a refused name gives nothing, and the link changes nothing. The
        empty name is taken (it clears the choice).
    */
    static std::optional<VoiceChoice> fromLink (const juce::String& encodedVoice, int cps);
};

} // namespace yelt
