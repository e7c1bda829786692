/*
 * Decodes a voice link's name and hands it, with its rate, to VoiceChoice::checked.
 */
#include "editor/account/VoiceSelection.h"

#include "service/AccountRequests.h"

namespace yelt
{

std::optional<VoiceChoice> VoiceSelection::fromLink (const juce::String& encodedVoice, int cps)
{
    return VoiceChoice::checked (urlDecode (encodedVoice), cps);
}

} // namespace yelt
