#pragma once

#include "processor/ara/compat/ARAAudioSourceReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

/** A renderer's reader of one audio source: reading ahead on the shared thread, or reading the
    host directly when the instance only ever renders offline.
*/
class PossiblyBufferedReader
{
public:
    PossiblyBufferedReader() = default;

    /** Reads ahead; the time-out says how long a read may wait for the read-ahead. */
    PossiblyBufferedReader (std::unique_ptr<juce::BufferingAudioReader> bufferingReader,
                            const yelt::ara::ARAAudioSourceReader* sourceReader = nullptr)
        : timeoutSetter ([raw = bufferingReader.get()] (int ms) { raw->setReadTimeout (ms); }),
          reader (std::move (bufferingReader)),
          araReader (sourceReader)
    {
    }

    /** Reads the host directly; a time-out means nothing to it. */
    PossiblyBufferedReader (std::unique_ptr<juce::AudioFormatReader> plainReader,
                            const yelt::ara::ARAAudioSourceReader* sourceReader = nullptr)
        : reader (std::move (plainReader)),
          araReader (sourceReader)
    {
    }

    PossiblyBufferedReader (PossiblyBufferedReader&&) = default;
    PossiblyBufferedReader& operator= (PossiblyBufferedReader&&) = default;

    /** The reader goes before the setter that points into it (members die in reverse order). */
    ~PossiblyBufferedReader() = default;

    void setReadTimeout (int ms)
    {
        if (timeoutSetter)
            timeoutSetter (ms);
    }

    juce::AudioFormatReader* get() const noexcept { return reader.get(); }

    /** False once the source it reads has changed or gone: only a new reader can read it again.
        Not on the audio thread.
    */
    bool canStillRead() const { return araReader == nullptr || araReader->isValid(); }

private:
    std::function<void (int)> timeoutSetter;
    std::unique_ptr<juce::AudioFormatReader> reader;
    const yelt::ara::ARAAudioSourceReader* araReader = nullptr; // inside reader, when it reads an ARA source
};
