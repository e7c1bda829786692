#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace yelt::ara
{

/** The host's own handles. The plug-in only passes them back to the host, never looks inside. */
enum class AudioSourceHostRef : std::uintptr_t {};
enum class AudioReaderHostRef : std::uintptr_t {};
enum class PlaybackRegionHostRef : std::uintptr_t {};

/** No reader: what createAudioReaderForSource returns when the host refuses one. */
constexpr AudioReaderHostRef noAudioReader {};

/** The host's audio access: how the plug-in reads the samples of the host's audio sources.

    The host may call these from any thread the plug-in reads on, so implementations are
    thread-safe. A read outside [0, sample count) of the source is a host error the host may refuse.
*/
class HostAudioAccessController
{
public:
    virtual ~HostAudioAccessController() = default;

    /** A reader of the source's samples, or noAudioReader when the host refuses one. */
    virtual AudioReaderHostRef createAudioReaderForSource (AudioSourceHostRef source, bool use64BitSamples) = 0;

    /** Reads samplesPerChannel samples of every channel of the reader's source, starting at
        samplePosition, into buffers (one pointer per source channel, float or double as the reader
        was created). False when the read failed; the buffers' contents are then undefined.
    */
    virtual bool readAudioSamples (AudioReaderHostRef reader, juce::int64 samplePosition,
                                   juce::int64 samplesPerChannel, void* const* buffers) = 0;

    virtual void destroyAudioReader (AudioReaderHostRef reader) = 0;
};

/** What the host hands a new document controller: its interfaces, some of which may be missing. */
struct DocumentControllerHostInstance
{
    HostAudioAccessController* audioAccessController = nullptr;
};

} // namespace yelt::ara
