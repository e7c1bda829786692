/*
 * Builds the in-memory ARA host the tests drive: an audio access that hands out reader references,
 * serves and logs reads and counts misuse, a spin-locked play head, numbered test samples, a
 * document around one factory-made controller, and a processor bound to that controller.
 * FakeAudioAccess keeps all its sources, readers and counters under one mutex. A read checks its
 * reader under that lock, lets go of it for any delay or callback, then takes it again and checks
 * the reader once more before copying. AraTestDocument makes the controller, a musical context and
 * a default sequence up front, and BoundProcessor prepares, runs and releases its processor under
 * the callback lock.
 */
#include "ara/AraTestHost.h"

#include <cstring>
#include <limits>
#include <thread>

namespace yelt::test
{

// 1 << 16 is 65536 entries; readAudioSamples stops logging once they are used up, so the log never
// reallocates.
FakeAudioAccess::FakeAudioAccess()
{
    // Room for every read a test makes, so a read on the audio thread (offline, without read-ahead)
    // allocates nothing on the host's side either.
    reads.reserve (1 << 16);
}

ara::AudioSourceHostRef FakeAudioAccess::addSource (juce::AudioBuffer<float> samples)
{
    const std::scoped_lock scope (lock);
    // Sources and readers draw on one counter starting at 1, so a source reference never equals a
    // reader reference.
    const auto ref = ara::AudioSourceHostRef { nextId++ };
    // operator[] creates the entry with every Source setting at its default.
    sources[ref].samples = std::move (samples);
    return ref;
}

void FakeAudioAccess::replaceSamples (ara::AudioSourceHostRef source, juce::AudioBuffer<float> samples)
{
    const std::scoped_lock scope (lock);
    // at() throws std::out_of_range for an unknown reference, so the setters work only on sources
    // made by addSource.
    sources.at (source).samples = std::move (samples);
}

void FakeAudioAccess::setRefusesReaders (ara::AudioSourceHostRef source, bool refuse)
{
    const std::scoped_lock scope (lock);
    sources.at (source).refusesReaders = refuse;
}

void FakeAudioAccess::setFailsReads (ara::AudioSourceHostRef source, bool fail)
{
    // Failing everything is the range [0, int64 max); switching it off stores an empty range,
    // which no read intersects.
    setFailsReadsOf (source, fail ? juce::Range<juce::int64> (0, std::numeric_limits<juce::int64>::max())
                                  : juce::Range<juce::int64>());
}

void FakeAudioAccess::setFailsReadsOf (ara::AudioSourceHostRef source, juce::Range<juce::int64> samples)
{
    const std::scoped_lock scope (lock);
    sources.at (source).failing = samples;
}

void FakeAudioAccess::setReadDelayMs (ara::AudioSourceHostRef source, int delayMs)
{
    const std::scoped_lock scope (lock);
    sources.at (source).delayMs = delayMs;
}

void FakeAudioAccess::setDuringRead (ara::AudioSourceHostRef source, std::function<void (juce::int64 samplePosition)> callback)
{
    const std::scoped_lock scope (lock);
    sources.at (source).duringRead = std::move (callback);
}

ara::AudioReaderHostRef FakeAudioAccess::createAudioReaderForSource (ara::AudioSourceHostRef source, bool use64BitSamples)
{
    const std::scoped_lock scope (lock);
    const auto found = sources.find (source);
    // Counted before any check, so refused requests and misuses are included.
    ++readerRequests;

    // An unknown source or a request for 64-bit samples is misuse; a source set to refuse readers
    // also gets none but counts no misuse.
    if (found == sources.end() || use64BitSamples)
    {
        ++misuses;
        return ara::noAudioReader;
    }

    if (found->second.refusesReaders)
        return ara::noAudioReader;

    const auto reader = ara::AudioReaderHostRef { nextId++ };
    readers[reader] = source;
    return reader;
}

bool FakeAudioAccess::readAudioSamples (ara::AudioReaderHostRef reader, juce::int64 samplePosition,
                                        juce::int64 samplesPerChannel, void* const* buffers)
{
    // Copied out under the lock and run after it is released, so the callback may call back into
    // the plug-in without deadlocking.
    std::function<void (juce::int64)> duringRead;
    int delayMs = 0;

    {
        const std::scoped_lock scope (lock);
        const auto sourceRef = sourceReadBy (reader);

        if (! sourceRef.has_value())
            return false;

        const auto& source = sources.at (*sourceRef);

        // Logged before the range check, so refused reads also appear in the log.
        if (reads.size() < reads.capacity())
            reads.push_back ({ *sourceRef, samplePosition, samplesPerChannel });

        // For a source of 1000 samples, a read of 20 at 990 ends at 1010 and is refused and
        // counted.
        if (samplePosition < 0 || samplesPerChannel < 0 || samplePosition + samplesPerChannel > source.samples.getNumSamples())
        {
            ++refusedReads;
            return false;
        }

        duringRead = source.duringRead;
        delayMs = source.delayMs;
    }

    if (delayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));

    if (duringRead)
        duringRead (samplePosition);

    // The lock is taken again and the reader looked up again, since the plug-in may have destroyed
    // it during the delay or callback; sourceReadBy counts that as misuse.
    const std::scoped_lock scope (lock);
    const auto sourceRef = sourceReadBy (reader);

    // Gone now: the plug-in destroyed the reader while it was still reading through it.
    if (! sourceRef.has_value())
        return false;

    const auto& source = sources.at (*sourceRef);

    // With failing samples [48000, 960000), a read of 512 at 47616 ends at 48128 and fails, while
    // one at 47488 ends at exactly 48000 and passes. A range failure is not counted as refused.
    if (source.failing.intersects ({ samplePosition, samplePosition + samplesPerChannel })
        || samplePosition + samplesPerChannel > source.samples.getNumSamples())
        return false;

    // Writes every channel the source has, so the caller must supply at least that many channel
    // pointers.
    for (int channel = 0; channel < source.samples.getNumChannels(); ++channel)
        std::memcpy (buffers[channel], source.samples.getReadPointer (channel, (int) samplePosition),
                     sizeof (float) * (size_t) samplesPerChannel);

    return true;
}

std::optional<ara::AudioSourceHostRef> FakeAudioAccess::sourceReadBy (ara::AudioReaderHostRef reader)
{
    // Both callers hold the lock, which guards readers and misuses here.
    const auto found = readers.find (reader);

    if (found == readers.end())
    {
        ++misuses;
        return std::nullopt;
    }

    return found->second;
}

void FakeAudioAccess::destroyAudioReader (ara::AudioReaderHostRef reader)
{
    const std::scoped_lock scope (lock);

    // erase returns 0 for a reader never made or already destroyed.
    if (readers.erase (reader) == 0)
        ++misuses;
}

std::vector<FakeAudioAccess::Read> FakeAudioAccess::getReads() const
{
    const std::scoped_lock scope (lock);
    // A copy is made under the lock, so callers get a consistent snapshot while reads go on.
    return reads;
}

std::vector<FakeAudioAccess::Read> FakeAudioAccess::getReadsOf (ara::AudioSourceHostRef source) const
{
    std::vector<Read> result;

    // Filters that snapshot, without taking the lock a second time.
    for (const auto& read : getReads())
        if (read.source == source)
            result.push_back (read);

    return result;
}

void FakeAudioAccess::clearReads()
{
    const std::scoped_lock scope (lock);
    reads.clear();
}

int FakeAudioAccess::getLiveReaders() const   { const std::scoped_lock scope (lock); return (int) readers.size(); }
int FakeAudioAccess::getReaderRequests() const { const std::scoped_lock scope (lock); return readerRequests; }
int FakeAudioAccess::getRefusedReads() const  { const std::scoped_lock scope (lock); return refusedReads; }
int FakeAudioAccess::getMisuses() const       { const std::scoped_lock scope (lock); return misuses; }

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> ThreadSafePlayHead::getPosition() const
{
    // A spin lock keeps the audio thread's copy short and free of mutex waits.
    const juce::SpinLock::ScopedLockType scope (lock);
    return position;
}

void ThreadSafePlayHead::setPosition (juce::Optional<PositionInfo> newPosition)
{
    const juce::SpinLock::ScopedLockType scope (lock);
    position = newPosition;
}

juce::AudioPlayHead::PositionInfo withLoop (juce::AudioPlayHead::PositionInfo position, double startPpq, double endPpq,
                                            bool looping, std::optional<double> bpm)
{
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints { startPpq, endPpq });
    position.setIsLooping (looping);
    // A null tempo clears the position's tempo instead of keeping the old one.
    position.setBpm (bpm.has_value() ? juce::Optional<double> (*bpm) : juce::Optional<double>());
    return position;
}

float numberedSample (int channel, juce::int64 index, float scale)
{
    // Channel 1, index 10, scale 1e6 gives 2 * 11 / 1e6 = 0.000022; no sample at a non-negative
    // position is zero, so silence is always distinguishable.
    return (float) ((channel + 1) * (index + 1)) / scale;
}

juce::AudioBuffer<float> numberedSamples (int channels, int numSamples, float scale)
{
    juce::AudioBuffer<float> samples (channels, numSamples);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            samples.setSample (channel, i, numberedSample (channel, i, scale));

    return samples;
}

//==============================================================================
AraTestDocument::AraTestDocument (bool withAudioAccess)
{
    // Without audio access the controller gets null; otherwise it gets this document's access
    // member, which outlives it.
    controller = createARAFactory()->createDocumentController ({ withAudioAccess ? &access : nullptr });
    musicalContext = controller->createMusicalContext();
    // The default sequence that addRegion uses when it is given none.
    sequence = controller->createRegionSequence (musicalContext);
}

AraTestDocument::~AraTestDocument()
{
    // The controller is destroyed here, in the body, so it is gone before the access member it
    // reads through.
    destroyControllerNow();
}

void AraTestDocument::destroyControllerNow()
{
    // std::exchange clears the pointer before the destruction, so the destructor's later call does
    // nothing.
    if (controller != nullptr)
        createARAFactory()->destroyDocumentController (std::exchange (controller, nullptr));
}

ara::ARARegionSequence* AraTestDocument::addSequence()
{
    return controller->createRegionSequence (musicalContext);
}

ara::ARAAudioModification* AraTestDocument::addSource (juce::AudioBuffer<float> samples, double sampleRate, bool samplesAccessible)
{
    // Channels and length are read here, before the samples are moved away on the next line.
    const ara::AudioSourceProperties properties { sampleRate, samples.getNumChannels(), samples.getNumSamples() };
    return addSource (std::move (samples), properties, samplesAccessible);
}

ara::ARAAudioModification* AraTestDocument::addSource (juce::AudioBuffer<float> samples, ara::AudioSourceProperties properties,
                                                      bool samplesAccessible)
{
    const auto hostRef = access.addSource (std::move (samples));
    auto* source = controller->createAudioSource (hostRef, properties);

    // Without this, the source exists but its samples are not accessible to the plug-in.
    if (samplesAccessible)
        controller->enableAudioSourceSamplesAccess (source, true);

    return controller->createAudioModification (source);
}

ara::ARAPlaybackRegion* AraTestDocument::addRegion (ara::ARAAudioModification* modification, Times times,
                                                   ara::ARARegionSequence* regionSequence)
{
    // A negative duration means the same as in playback: { 0.01, 19.0, 0.5 } plays from 0.01 s for
    // 19 s, taking 19 s of the modification from 0.5 s.
    const auto modificationDuration = times.durationInModification < 0.0 ? times.durationInPlayback : times.durationInModification;
    return controller->createPlaybackRegion (modification,
                                             { times.startInModification, modificationDuration,
                                               times.startInPlayback, times.durationInPlayback,
                                               regionSequence != nullptr ? regionSequence : sequence });
}

void AraTestDocument::setTimes (ara::ARAPlaybackRegion* region, Times times)
{
    const auto modificationDuration = times.durationInModification < 0.0 ? times.durationInPlayback : times.durationInModification;
    // The region keeps the sequence it is in.
    controller->updatePlaybackRegionProperties (region,
                                                { times.startInModification, modificationDuration,
                                                  times.startInPlayback, times.durationInPlayback,
                                                  region->getRegionSequence() });
}

ara::ARAAudioSource* AraTestDocument::sourceOf (const ara::ARAPlaybackRegion* region)
{
    return region->getAudioModification()->getAudioSource();
}

//==============================================================================
BoundProcessor::BoundProcessor (AraTestDocument& documentToUse, juce::AudioProcessor::WrapperType wrapper, int numChannels)
    : document (documentToUse)
{
    // The processor's constructor reads this wrapper type; resetting it afterwards keeps later
    // processors unaffected.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    processor = std::make_unique<AudioPluginAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // One input and one output bus with the same layout.
    processor->setBusesLayout ({ { layout }, { layout } });
    processor->setPlayHead (&playHead);

    const bool bound = processor->bindToARA (document.getController(), ara::playbackRendererRole, ara::playbackRendererRole);
    // jassert checks only in debug builds; ignoreUnused keeps release builds free of an
    // unused-variable warning.
    jassert (bound);
    juce::ignoreUnused (bound);
}

BoundProcessor::~BoundProcessor()
{
    destroy();
}

void BoundProcessor::destroy (bool releaseFirst)
{
    // Returns at once after an earlier destroy, so the destructor can always call it.
    if (processor == nullptr)
        return;

    // With releaseFirst false, releaseResources is skipped, as with a host that closes a prepared
    // instance without releasing it.
    if (prepared && releaseFirst)
        release();

    processor.reset();
}

YourPlaybackRenderer& BoundProcessor::getRenderer() const
{
    // Not checked for null: valid only while the processor exists and is bound as playback
    // renderer.
    return *processor->getPlaybackRenderer<YourPlaybackRenderer>();
}

void BoundProcessor::addRegion (ara::ARAPlaybackRegion* region)
{
    document.getController().addPlaybackRegionToRenderer (getRenderer(), region);
}

void BoundProcessor::removeRegion (ara::ARAPlaybackRegion* region)
{
    document.getController().removePlaybackRegionFromRenderer (getRenderer(), region);
}

void BoundProcessor::prepare (double sampleRate, int blockSize)
{
    const juce::ScopedLock lock (processor->getCallbackLock());
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    prepared = true;
}

void BoundProcessor::release()
{
    const juce::ScopedLock lock (processor->getCallbackLock());
    processor->releaseResources();
    prepared = false;
}

void BoundProcessor::runBlock (juce::AudioBuffer<float>& block, juce::Optional<juce::AudioPlayHead::PositionInfo> position)
{
    // The position is set before processBlock runs, so this block reads it from the play head.
    playHead.setPosition (position);
    juce::MidiBuffer midi;
    const juce::ScopedLock lock (processor->getCallbackLock());
    processor->processBlock (block, midi);
}

} // namespace yelt::test
