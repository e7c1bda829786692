#pragma once

// A small ARA host for tests, benchmarks and the GUI runner: an in-memory document with real
// sample data behind a strict, thread-safe audio access, a thread-safe play head, and a bound
// processor that is prepared, run and torn down the way hosts do it (prepare and release under the
// callback lock, regions assigned only while unprepared, the processor gone before the controller).

#include "processor/PluginProcessor.h"
#include "processor/ara/YourDocumentController.h"
#include "processor/ara/YourPlaybackRenderer.h"
#include "support/PlayPositions.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace yelt::test
{

/** The host's audio access over sources held in memory.

    Strict like a real host: a read outside [0, sample count) of its source is refused and counted.
    Thread-safe, since BufferingAudioReader reads on the shared thread. Each source can refuse its
    readers, fail its reads, delay them, or run a callback inside a read (outside the host's own lock,
    so the callback may call back into the plug-in).
*/
class FakeAudioAccess final : public ara::HostAudioAccessController
{
public:
    struct Read
    {
        ara::AudioSourceHostRef source;
        juce::int64 position;
        juce::int64 count;
        bool operator== (const Read& other) const noexcept
        {
            return source == other.source && position == other.position && count == other.count;
        }
    };

    FakeAudioAccess();

    /** Makes a source; its host reference is what createAudioSource is given. */
    ara::AudioSourceHostRef addSource (juce::AudioBuffer<float> samples);

    /** Replaces a source's samples (a host's edit of the audio behind it). */
    void replaceSamples (ara::AudioSourceHostRef source, juce::AudioBuffer<float> samples);

    void setRefusesReaders (ara::AudioSourceHostRef source, bool refuse);
    void setFailsReads (ara::AudioSourceHostRef source, bool fail);
    /** Reads that touch these samples of the source fail (a host whose audio is missing there);
        an empty range: none fail.
    */
    void setFailsReadsOf (ara::AudioSourceHostRef source, juce::Range<juce::int64> samples);
    void setReadDelayMs (ara::AudioSourceHostRef source, int delayMs);
    void setDuringRead (ara::AudioSourceHostRef source, std::function<void (juce::int64 samplePosition)> callback);

    //==============================================================================
    ara::AudioReaderHostRef createAudioReaderForSource (ara::AudioSourceHostRef, bool use64BitSamples) override;
    bool readAudioSamples (ara::AudioReaderHostRef, juce::int64 samplePosition, juce::int64 samplesPerChannel,
                           void* const* buffers) override;
    void destroyAudioReader (ara::AudioReaderHostRef) override;

    //==============================================================================
    std::vector<Read> getReads() const;
    std::vector<Read> getReadsOf (ara::AudioSourceHostRef source) const;
    void clearReads();

    int getLiveReaders() const;
    /** Every request for a reader, refused or not. */
    int getReaderRequests() const;

    /** Reads the host refused for lying outside their source, and other misuse (a read through a
        reader that does not exist, a reader destroyed twice). Zero in every sound run.
    */
    int getRefusedReads() const;
    int getMisuses() const;

private:
    struct Source
    {
        juce::AudioBuffer<float> samples;
        bool refusesReaders = false;
        juce::Range<juce::int64> failing;
        int delayMs = 0;
        std::function<void (juce::int64)> duringRead;
    };

    /** The source a reader reads; none, with a misuse counted, when the plug-in holds no such
        reader (never made, or destroyed). Called with the lock held.
    */
    std::optional<ara::AudioSourceHostRef> sourceReadBy (ara::AudioReaderHostRef reader);

    mutable std::mutex lock;
    std::map<ara::AudioSourceHostRef, Source> sources;
    std::map<ara::AudioReaderHostRef, ara::AudioSourceHostRef> readers;
    std::vector<Read> reads;
    std::uintptr_t nextId = 1;
    int readerRequests = 0;
    int refusedReads = 0;
    int misuses = 0;
};

//==============================================================================
/** A play head the host's threads may read and the test may change at any time. */
class ThreadSafePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    void setPosition (juce::Optional<PositionInfo> newPosition);

private:
    mutable juce::SpinLock lock;
    juce::Optional<PositionInfo> position;
};

/** The same with a loop (or Pro Tools' selection) in quarter notes, and a tempo. */
juce::AudioPlayHead::PositionInfo withLoop (juce::AudioPlayHead::PositionInfo position, double startPpq, double endPpq,
                                            bool looping, std::optional<double> bpm = 120.0);

/** channels x numSamples where every sample is its own: channel c, sample i holds
    (c + 1) * (i + 1) / scale, so a test can tell exactly which sample landed where.
*/
juce::AudioBuffer<float> numberedSamples (int channels, int numSamples, float scale = 1.0e6f);

/** The value numberedSamples puts at (channel, index). */
float numberedSample (int channel, juce::int64 index, float scale = 1.0e6f);

//==============================================================================
/** One ARA document in one host: the document controller from the plug-in's factory, the fake
    audio access behind it, a musical context and region sequences.
*/
class AraTestDocument
{
public:
    struct Times
    {
        double startInPlayback = 0.0;
        double durationInPlayback = 0.0;
        double startInModification = 0.0;
        double durationInModification = -1.0; // negative: the same as in playback
    };

    /** withAudioAccess false: a host that offers the controller no audio access. */
    explicit AraTestDocument (bool withAudioAccess = true);

    /** The controller goes last; any processor still bound counts as a broken host contract. */
    ~AraTestDocument();

    ara::DocumentController& getController() const noexcept { return *controller; }
    FakeAudioAccess& getAccess() noexcept { return access; }

    ara::ARARegionSequence* getSequence() const noexcept { return sequence; }
    ara::ARARegionSequence* addSequence();

    /** A source with these samples at this rate, sample access on (unless told otherwise), and
        one audio modification of it.
    */
    ara::ARAAudioModification* addSource (juce::AudioBuffer<float> samples, double sampleRate, bool samplesAccessible = true);

    /** The same, with properties the host states whatever the samples are. */
    ara::ARAAudioModification* addSource (juce::AudioBuffer<float> samples, ara::AudioSourceProperties properties,
                                          bool samplesAccessible = true);

    ara::ARAPlaybackRegion* addRegion (ara::ARAAudioModification* modification, Times times,
                                       ara::ARARegionSequence* regionSequence = nullptr);

    void setTimes (ara::ARAPlaybackRegion* region, Times times);

    static ara::ARAAudioSource* sourceOf (const ara::ARAPlaybackRegion* region);

    /** The controller dies here, before the document object: a host that breaks the contract. */
    void destroyControllerNow();

private:
    FakeAudioAccess access;
    ara::DocumentController* controller = nullptr;
    ara::ARAMusicalContext* musicalContext = nullptr;
    ara::ARARegionSequence* sequence = nullptr;
};

//==============================================================================
/** A processor bound to a document's controller as its playback renderer, driven like a host. */
class BoundProcessor
{
public:
    BoundProcessor (AraTestDocument& document, juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_VST3,
                    int numChannels = 2);
    ~BoundProcessor();

    AudioPluginAudioProcessor& get() noexcept { return *processor; }
    AudioPluginAudioProcessor* operator->() noexcept { return processor.get(); }
    YourPlaybackRenderer& getRenderer() const;
    ThreadSafePlayHead& getPlayHead() noexcept { return playHead; }

    /** Unprepared only, as hosts do. */
    void addRegion (ara::ARAPlaybackRegion* region);
    void removeRegion (ara::ARAPlaybackRegion* region);

    /** Under the callback lock, with the rate and block size set first, as wrappers do. */
    void prepare (double sampleRate, int blockSize);
    void release();
    bool isPrepared() const noexcept { return prepared; }

    /** One audio callback: the play head at position, processBlock under the callback lock. */
    void runBlock (juce::AudioBuffer<float>& block, juce::Optional<juce::AudioPlayHead::PositionInfo> position);

    /** Runs the processor's destructor now (a host that closes the instance), released first unless
        the host skips that.
    */
    void destroy (bool releaseFirst = true);

private:
    AraTestDocument& document;
    ThreadSafePlayHead playHead;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    bool prepared = false;
};

} // namespace yelt::test
