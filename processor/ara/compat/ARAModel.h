#pragma once

#include "processor/ara/compat/ARAHostInterface.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

/*  The plug-in's view of an ARA host's document: audio sources, their modifications, playback
    regions placing those on the host's timeline, and the region sequences (tracks) holding them.

    The host edits the model through its DocumentController on the message thread; the plug-in reads
    it there too. The audio thread and the sample-reading thread only read the values a renderer or a
    reader needs while playing (a region's times, a source's properties and sample access): those are
    atomics, stored one by one as the host's edit arrives, so a reader never waits and never sees a
    half-written number.
*/
namespace yelt::ara
{

class DocumentController;
class ARADocument;
class ARAMusicalContext;
class ARARegionSequence;
class ARAAudioSource;
class ARAAudioModification;
class ARAPlaybackRegion;

/** What a content change touches; the plug-in only cares whether the samples changed. */
class ARAContentUpdateScopes
{
public:
    static constexpr ARAContentUpdateScopes samplesAreAffected() noexcept { return ARAContentUpdateScopes (true); }
    static constexpr ARAContentUpdateScopes samplesAreNotAffected() noexcept { return ARAContentUpdateScopes (false); }

    constexpr bool affectSamples() const noexcept { return samples; }

private:
    constexpr explicit ARAContentUpdateScopes (bool samplesChanged) noexcept : samples (samplesChanged) {}

    bool samples;
};

/** As the host describes a source. Nothing checks these on the way in: readers of the model do. */
struct AudioSourceProperties
{
    double sampleRate = 0.0;
    int channelCount = 0;
    juce::int64 sampleCount = 0;
};

/** As the host places a region: a span of its modification's time, at a place on the timeline. */
struct PlaybackRegionProperties
{
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    ARARegionSequence* regionSequence = nullptr;
};

//==============================================================================
class ARADocument
{
public:
    explicit ARADocument (DocumentController* controller) noexcept : documentController (controller) {}
    virtual ~ARADocument() = default;

    DocumentController* getDocumentController() const noexcept { return documentController; }

    /** In the order the host created them. Message thread. */
    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }
    const std::vector<ARAAudioSource*>& getAudioSources() const noexcept { return audioSources; }

private:
    friend class DocumentController;

    DocumentController* const documentController;
    std::vector<ARAMusicalContext*> musicalContexts;
    std::vector<ARARegionSequence*> regionSequences;
    std::vector<ARAAudioSource*> audioSources;

    JUCE_DECLARE_NON_COPYABLE (ARADocument)
};

//==============================================================================
/** The host's tempo and bar context of a track. The plug-in reads none of it: the selection capture
    takes tempo and loop from the play head.
*/
class ARAMusicalContext
{
public:
    explicit ARAMusicalContext (ARADocument* owner) noexcept : document (owner) {}
    virtual ~ARAMusicalContext() = default;

    ARADocument* getDocument() const noexcept { return document; }

private:
    ARADocument* const document;

    JUCE_DECLARE_NON_COPYABLE (ARAMusicalContext)
};

//==============================================================================
class ARARegionSequence
{
public:
    ARARegionSequence (ARADocument* owner, ARAMusicalContext* context) noexcept
        : document (owner), musicalContext (context) {}
    virtual ~ARARegionSequence() = default;

    ARADocument* getDocument() const noexcept { return document; }
    ARAMusicalContext* getMusicalContext() const noexcept { return musicalContext; }

    /** In the order they joined the sequence. Message thread. */
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class DocumentController;

    ARADocument* const document;
    ARAMusicalContext* musicalContext;
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (ARARegionSequence)
};

//==============================================================================
class ARAAudioSource
{
public:
    /** Told about changes to a source, on the thread that edits the document. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties& /*newProperties*/) {}
        virtual void didUpdateAudioSourceProperties (ARAAudioSource*) {}
        virtual void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) {}
        virtual void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
        virtual void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
        virtual void willDestroyAudioSource (ARAAudioSource*) {}
    };

    ARAAudioSource (ARADocument* owner, AudioSourceHostRef hostReference, const AudioSourceProperties& properties) noexcept;
    virtual ~ARAAudioSource() = default;

    ARADocument* getDocument() const noexcept { return document; }
    AudioSourceHostRef getHostRef() const noexcept { return hostRef; }

    // Any thread.
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getChannelCount() const noexcept { return channelCount.load(); }
    juce::int64 getSampleCount() const noexcept { return sampleCount.load(); }
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled.load(); }

    /** Message thread. */
    const std::vector<ARAAudioModification*>& getAudioModifications() const noexcept { return audioModifications; }

    /** Thread-safe; a listener may remove itself while it is being told something. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    friend class DocumentController;

    void setProperties (const AudioSourceProperties& properties) noexcept;

    ARADocument* const document;
    const AudioSourceHostRef hostRef;

    // Written by the host's edits (message thread), read anywhere.
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> channelCount { 0 };
    std::atomic<juce::int64> sampleCount { 0 };
    std::atomic<bool> sampleAccessEnabled { false };

    std::vector<ARAAudioModification*> audioModifications;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    JUCE_DECLARE_NON_COPYABLE (ARAAudioSource)
};

//==============================================================================
class ARAAudioModification
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void didUpdateAudioModificationProperties (ARAAudioModification*) {}
    };

    explicit ARAAudioModification (ARAAudioSource* source) noexcept : audioSource (source) {}
    virtual ~ARAAudioModification() = default;

    ARAAudioSource* getAudioSource() const noexcept { return audioSource; }

    /** Message thread. */
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class DocumentController;

    ARAAudioSource* const audioSource;
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (ARAAudioModification)
};

//==============================================================================
class ARAPlaybackRegion
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) {}
        virtual void didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes) {}
    };

    ARAPlaybackRegion (ARAAudioModification* modification, PlaybackRegionHostRef hostReference) noexcept
        : audioModification (modification), hostRef (hostReference) {}
    virtual ~ARAPlaybackRegion() = default;

    ARAAudioModification* getAudioModification() const noexcept { return audioModification; }
    PlaybackRegionHostRef getHostRef() const noexcept { return hostRef; }

    /** Message thread; null once its sequence is gone. */
    ARARegionSequence* getRegionSequence() const noexcept { return regionSequence; }

    // Any thread: each time is stored on its own, so a reader racing an edit may see a mix of old
    // and new values, never a torn one.
    double getStartInPlaybackTime() const noexcept { return startInPlaybackTime.load(); }
    double getDurationInPlaybackTime() const noexcept { return durationInPlaybackTime.load(); }
    double getStartInAudioModificationTime() const noexcept { return startInModificationTime.load(); }
    double getDurationInAudioModificationTime() const noexcept { return durationInModificationTime.load(); }

private:
    friend class DocumentController;

    void setTimes (const PlaybackRegionProperties& properties) noexcept;

    ARAAudioModification* const audioModification;
    const PlaybackRegionHostRef hostRef;
    ARARegionSequence* regionSequence = nullptr;

    std::atomic<double> startInModificationTime { 0.0 };
    std::atomic<double> durationInModificationTime { 0.0 };
    std::atomic<double> startInPlaybackTime { 0.0 };
    std::atomic<double> durationInPlaybackTime { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (ARAPlaybackRegion)
};

} // namespace yelt::ara
