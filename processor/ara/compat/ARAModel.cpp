/*
 * Copies the host's property structs into the atomic fields of audio sources and playback regions,
 * one store per field. The constructor goes through setProperties, so a new source and an edited
 * one are filled the same way.
 */
#include "processor/ara/compat/ARAModel.h"

namespace yelt::ara
{

ARAAudioSource::ARAAudioSource (ARADocument* owner, AudioSourceHostRef hostReference, const AudioSourceProperties& properties) noexcept
    : document (owner), hostRef (hostReference)
{
    setProperties (properties);
}

void ARAAudioSource::setProperties (const AudioSourceProperties& properties) noexcept
{
    // Stored exactly as given: a zero rate, zero channels or a negative count passes through
    // unchanged.
    sampleRate = properties.sampleRate;
    channelCount = properties.channelCount;
    sampleCount = properties.sampleCount;
}

void ARAPlaybackRegion::setTimes (const PlaybackRegionProperties& properties) noexcept
{
    startInModificationTime = properties.startInModificationTime;
    durationInModificationTime = properties.durationInModificationTime;
    startInPlaybackTime = properties.startInPlaybackTime;
    durationInPlaybackTime = properties.durationInPlaybackTime;
}

} // namespace yelt::ara
