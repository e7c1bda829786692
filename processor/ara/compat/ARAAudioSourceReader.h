#pragma once

#include "processor/ara/compat/ARAModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <shared_mutex>

namespace yelt::ara
{

/** Reads an ARA audio source's samples from the host, as a juce::AudioFormatReader (so that a
    juce::BufferingAudioReader can read ahead through it).

    Reads happen on whatever thread reads (the shared sample-reading thread, or the audio thread
    when rendering offline without read-ahead) and never wait: a read that meets the source being
    changed on the message thread fails at once, with silence. The source's changes wait for a read
    in progress, so no read ever uses a host reader that is being destroyed or a source that is.

    A reader is made for one state of its source: a change of its properties, a content change that
    affects samples or its destruction invalidates it for good, and the owner makes a new one.
    Switching the host's sample access off and on again only drops and recreates the host reader.
*/
class ARAAudioSourceReader final : public juce::AudioFormatReader,
                                   private ARAAudioSource::Listener
{
public:
    /** Channel counts beyond this are not a real recording; such a source is not read. */
    static constexpr int maxChannels = 64;

    explicit ARAAudioSourceReader (ARAAudioSource* audioSource);
    ~ARAAudioSourceReader() override;

    /** Fills [0, lengthInSamples) from the host and the rest with silence. The host is only ever
        asked for samples inside the source: a strict host refuses anything else, and
        BufferingAudioReader asks for whole blocks that run past the end.
    */
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** False once the source changed or went away. Not on the audio thread: it waits for a change
        of the source in progress.
    */
    bool isValid() const noexcept;

    /** Lets go of the source and the host reader; every later read fails. Not on the audio thread:
        it waits for a read in progress.
    */
    void invalidate();

private:
    void willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties&) override;
    void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) override;
    void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void willDestroyAudioSource (ARAAudioSource*) override;

    /** Caller holds the write lock. */
    void createHostReader();
    void destroyHostReader();

    bool readFromHost (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                       juce::int64 startSample, int numSamples);

    // Written under the exclusive lock on the thread that edits the document; read under the
    // shared lock by readers.
    mutable std::shared_mutex lock;
    ARAAudioSource* audioSourceBeingRead = nullptr;
    HostAudioAccessController* hostAccess = nullptr;
    AudioReaderHostRef hostReader = noAudioReader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAAudioSourceReader)
};

} // namespace yelt::ara
