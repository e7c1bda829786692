// Saving and restoring the instance's state with the host's project.

#include "processor/PluginProcessor.h"

#include "common/OneShotResampler.h"
#include "processor/StateBlockCheck.h"
#include "processor/TakeFileReader.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    const juce::Identifier userRecordingFilePathId { "userRecordingFilePath" };
    const juce::Identifier processedRecordingFilePathId { "processedRecordingFilePath" };
    const juce::Identifier voiceId { "voice" };
    const juce::Identifier cpsId { "cps" };
    const juce::Identifier startPosId { "startPos" };
    const juce::Identifier endPosId { "endPos" };

    namespace position
    {
        const juce::Identifier bpm { "bpm" };
        const juce::Identifier timeSigNumerator { "timeSigNumerator" };
        const juce::Identifier timeSigDenominator { "timeSigDenominator" };
        const juce::Identifier timeInSamples { "timeInSamples" };
        const juce::Identifier timeInSeconds { "timeInSeconds" };
        const juce::Identifier editOriginTime { "editOriginTime" };
        const juce::Identifier ppqPosition { "ppqPosition" };
        const juce::Identifier ppqPositionOfLastBarStart { "ppqPositionOfLastBarStart" };
        const juce::Identifier ppqLoopStart { "ppqLoopStart" };
        const juce::Identifier ppqLoopEnd { "ppqLoopEnd" };
        const juce::Identifier isPlaying { "isPlaying" };
        const juce::Identifier isRecording { "isRecording" };
        const juce::Identifier isLooping { "isLooping" };
    }

    constexpr double defaultBpm = 120.0;
    constexpr int defaultTimeSigNumerator = 4, defaultTimeSigDenominator = 4;

    /** Whole numbers from attribute text, saturating instead of overflowing. */
    juce::int64 parseWholeNumber (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative || *p == '+')
            ++p;

        constexpr auto limit = (juce::uint64) std::numeric_limits<juce::int64>::max();
        juce::uint64 value = 0;

        for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        {
            const auto digit = (juce::uint64) (c - '0');
            value = value > (limit + 1 - digit) / 10 ? limit + 1 : value * 10 + digit;
        }

        if (negative)
            return value > limit ? std::numeric_limits<juce::int64>::min() : -(juce::int64) value;

        return (juce::int64) juce::jmin (value, limit);
    }

    juce::int64 readWholeNumber (const juce::ValueTree& tree, const juce::Identifier& name, juce::int64 fallback)
    {
        if (! tree.hasProperty (name))
            return fallback;

        const auto& value = tree.getProperty (name);

        if (value.isDouble())
        {
            const auto d = (double) value;
            if (std::isnan (d))
                return fallback;
            return d >= 9.2e18 ? std::numeric_limits<juce::int64>::max()
                 : d <= -9.2e18 ? std::numeric_limits<juce::int64>::min()
                 : (juce::int64) d;
        }

        if (value.isInt() || value.isInt64() || value.isBool())
            return (juce::int64) value;

        return parseWholeNumber (value.toString());
    }

    int readInt (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
    {
        return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                                readWholeNumber (tree, name, fallback));
    }

    double readDouble (const juce::ValueTree& tree, const juce::Identifier& name, double fallback)
    {
        return tree.hasProperty (name) ? (double) tree.getProperty (name) : fallback;
    }

    bool readFlag (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        return tree.hasProperty (name) && (bool) tree.getProperty (name);
    }

    void storeTakeLength (AudioPluginAudioProcessor& processor, double seconds)
    {
        (processor.isBoundToARA() ? processor.araLenSecs : processor.lenSecs) = seconds;
    }

    /** Samples read from a take file, at the session's rate when it is known (else the file's). */
    struct ReloadedAudio
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;      // of samples
        double fileRate = 0.0;  // of the file
        double seconds = 0.0;   // of what was read, counted at the file's own rate
    };

    /** Channel 0 of the file, at most maxSamples once at targetRate. */
    std::optional<ReloadedAudio> reloadChannelZero (yelt::TakeFileReader& file, double targetRate, juce::int64 maxSamples)
    {
        const auto fileRate = file.getSampleRate();
        const auto numToRead = yelt::OneShotResampler::getInputLengthFitting (maxSamples, fileRate, targetRate);

        auto samples = file.readChannelZero ((int) juce::jmin<juce::int64> (numToRead, std::numeric_limits<int>::max()));

        if (! samples.has_value())
            return std::nullopt;

        ReloadedAudio reloaded { {}, targetRate, fileRate, samples->getNumSamples() / fileRate };

        if (juce::exactlyEqual (fileRate, targetRate))
        {
            reloaded.samples = std::move (*samples);
            return reloaded;
        }

        auto converted = yelt::OneShotResampler::processBuffer (*samples, samples->getNumSamples(), fileRate, targetRate,
                                                                (int) juce::jmin<juce::int64> (maxSamples, std::numeric_limits<int>::max()));
        if (! converted.has_value())
            return std::nullopt;

        reloaded.samples = std::move (*converted);
        return reloaded;
    }
}

//==============================================================================
void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();

    // The paths and their files' rates as the message thread or a reload last left them, together.
    // The positions are copied under the callback lock: a block being recorded never tears them.
    // They are counted at the rate of the take file they belong to, which is what the reload
    // assumes, even when the session's rate has changed since the file was written.
    juce::String takePath, resultPath;
    juce::Optional<PositionInfo> start, end;
    double positionsRate = 0.0, fileRate = 0.0;

    {
        const juce::ScopedLock stateLock (takeStateLock);
        takePath = userRecordingFilePath;
        resultPath = processedRecordingFilePath;
        fileRate = takeFileRate > 0.0 ? takeFileRate.load() : resultFileRate.load();

        const juce::ScopedLock lock (getCallbackLock());
        start = startPos;
        end = endPos;
        positionsRate = takePositionsRate;
    }

    state.setProperty (userRecordingFilePathId, takePath, nullptr);
    state.setProperty (processedRecordingFilePathId, resultPath, nullptr);
    const auto choice = getVoiceChoice();
    state.setProperty (voiceId, choice.voice, nullptr);
    state.setProperty (cpsId, choice.cps, nullptr);

    const auto savedRate = fileRate > 0.0 ? fileRate : positionsRate;

    if (start.hasValue())
    {
        auto child = state.getOrCreateChildWithName (startPosId, nullptr);
        writePositionToTree (atRate (*start, positionsRate, savedRate), child);
    }

    if (end.hasValue())
    {
        auto child = state.getOrCreateChildWithName (endPosId, nullptr);
        writePositionToTree (atRate (*end, positionsRate, savedRate), child);
    }

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = yelt::parseStateBlock (data, sizeInBytes);

    // Exactly "savedParams": JUCE's tag comparison ignores case, and a root adopted in another case
    // would be written by every later save.
    if (xml == nullptr || xml->getTagName() != parameterState.state.getType().toString())
        return;

    parameterState.replaceState (juce::ValueTree::fromXml (*xml));
    const auto tree = parameterState.copyState();

    // Checked as a voice chosen from a page is: a refused name restores as no voice.
    const auto choice = VoiceChoice::checked (tree.getProperty (voiceId, "").toString(), readInt (tree, cpsId, 0))
                            .value_or (VoiceChoice {});
    setVoiceChoice (choice.voice, choice.cps);

    const auto startChild = tree.getChildWithName (startPosId);
    const auto endChild = tree.getChildWithName (endPosId);
    const auto restoredStart = startChild.hasProperty (position::bpm) ? juce::Optional<PositionInfo> (readPositionFromTree (startChild))
                                                                      : juce::Optional<PositionInfo>();
    const auto restoredEnd = endChild.hasProperty (position::bpm) ? juce::Optional<PositionInfo> (readPositionFromTree (endChild))
                                                                  : juce::Optional<PositionInfo>();

    const auto takePath = tree.getProperty (userRecordingFilePathId, "").toString();
    auto resultPath = tree.getProperty (processedRecordingFilePathId, "").toString();

    const auto exists = [] (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
    };

    // A captured take saved after the converted one: that result is an earlier take's conversion.
    // Loaded, it would play over this take (playback does not ask which take is active), so it is
    // not, and the state no longer names it. The file stays where it is.
    const auto resultIsAnEarlierTakes = takePath.isNotEmpty() && resultPath.isNotEmpty()
                                        && exists (takePath) && exists (resultPath)
                                        && juce::File (takePath).getLastModificationTime() > juce::File (resultPath).getLastModificationTime();

    if (resultIsAnEarlierTakes)
        resultPath = {};

    // The files are read and brought to the session's rate before anything is replaced; without a
    // rate yet they stay at their own until prepareToPlay gives one.
    const auto sessionRate = getSessionRate();

    // Captured take: channel 0 only, cut to what channel 0 of the capture buffer holds.
    std::optional<ReloadedAudio> take;

    if (yelt::TakeFileReader file (formatManager, takePath); file.isOpen())
    {
        // Read the way the message thread and prepareToPlay reshape the buffer.
        int room = 0;
        {
            const juce::ScopedLock stateLock (takeStateLock);
            const juce::ScopedLock lock (getCallbackLock());
            room = recordBuffer.getNumChannels() > 0 ? recordBuffer.getNumSamples() : 0;
        }
        take = reloadChannelZero (file, sessionRate > 0.0 ? sessionRate : file.getSampleRate(), room);
    }

    // Converted take: anything longer than a result can be is not one of ours.
    std::optional<ReloadedAudio> result;

    if (yelt::TakeFileReader file (formatManager, resultPath); file.isOpen())
    {
        if ((double) file.getLengthInSamples() / file.getSampleRate() <= maxReloadedResultSeconds)
            result = reloadChannelZero (file, sessionRate > 0.0 ? sessionRate : file.getSampleRate(),
                                        std::numeric_limits<int>::max());
    }

    // A converted take this reload replaces, freed once both locks are released.
    juce::AudioBuffer<float> replaced;

    {
        // Everything the window reads changes in one step: it never sees one take's result with
        // another's paths, or a buffer being replaced.
        const juce::ScopedLock stateLock (takeStateLock);
        int takeSamples = 0;

        {
            const juce::ScopedLock lock (getCallbackLock());

            // The saved positions are counted at the captured take file's rate, else the result file's.
            // They join the audio at its new rate; positions kept from before go with them. Restored
            // with no file and no rate from the host yet, nothing tells what they were counted at: they
            // get no known rate (0), and the first rate given adopts them as they are, so a project
            // opened and saved where its take files are missing keeps them.
            const auto restoredRate = take.has_value() ? take->fileRate : result.has_value() ? result->fileRate : 0.0;
            const auto keptRate = takePositionsRate.load();
            const auto restoresPositions = restoredStart.hasValue() || restoredEnd.hasValue();
            const auto positionsRate = sessionRate > 0.0 ? sessionRate
                                     : restoredRate > 0.0 ? restoredRate
                                     : restoresPositions ? 0.0
                                     : keptRate;
            const auto restoredFrom = restoredRate > 0.0 ? restoredRate : positionsRate;

            startPos = restoredStart.hasValue() ? atRate (*restoredStart, restoredFrom, positionsRate)
                     : startPos.hasValue()      ? atRate (*startPos, keptRate, positionsRate)
                                                : startPos;
            endPos = restoredEnd.hasValue() ? atRate (*restoredEnd, restoredFrom, positionsRate)
                   : endPos.hasValue()      ? atRate (*endPos, keptRate, positionsRate)
                                            : endPos;
            takePositionsRate = positionsRate;

            if (take.has_value() && recordBuffer.getNumChannels() > 0)
            {
                takeSamples = juce::jmin (take->samples.getNumSamples(), recordBuffer.getNumSamples());
                recordBuffer.copyFrom (0, 0, take->samples, 0, 0, takeSamples);
                recordBufferLen = takeSamples;
                ++captureGeneration;
                captureRate = take->rate;
            }

            // The converted take becomes the reloaded result; with a captured take reloaded and no
            // result, none: the one held before belongs to another take.
            if (result.has_value() || take.has_value())
            {
                if (result.has_value())
                {
                    std::swap (replaced, result->samples);
                    convertedTakeRate = result->rate;
                }

                std::swap (postCloudInputBuffer, replaced);
                ++convertedTakeGeneration;
            }

            takeFileRate = take.has_value() ? take->fileRate : 0.0;
            resultFileRate = result.has_value() ? result->fileRate : 0.0;
        }

        userRecordingFilePath = takePath;
        processedRecordingFilePath = resultPath;

        // Lengths come from the files' own rates.
        if (takeSamples > 0)
            storeTakeLength (*this, takeSamples == take->samples.getNumSamples() ? take->seconds : takeSamples / take->rate);

        if (result.has_value())
        {
            storeTakeLength (*this, result->seconds);
            prevProc = true;
            muteProcessed = true;
        }
        else if (take.has_value() || resultIsAnEarlierTakes
                 || (exists (takePath) && resultPath.isNotEmpty() && ! exists (resultPath)))
        {
            // The captured take is the active one.
            prevProc = false;
            muteProcessed = false;
        }
    }
}

//==============================================================================
void AudioPluginAudioProcessor::writePositionToTree (const PositionInfo& pos, juce::ValueTree& tree)
{
    const auto timeSignature = pos.getTimeSignature();
    const auto loop = pos.getLoopPoints();

    tree.setProperty (position::bpm, pos.getBpm().orFallback (defaultBpm), nullptr);
    tree.setProperty (position::timeSigNumerator, timeSignature ? timeSignature->numerator : defaultTimeSigNumerator, nullptr);
    tree.setProperty (position::timeSigDenominator, timeSignature ? timeSignature->denominator : defaultTimeSigDenominator, nullptr);
    tree.setProperty (position::timeInSamples, (juce::int64) pos.getTimeInSamples().orFallback (0), nullptr);
    tree.setProperty (position::timeInSeconds, pos.getTimeInSeconds().orFallback (0.0), nullptr);
    tree.setProperty (position::editOriginTime, pos.getEditOriginTime().orFallback (0.0), nullptr);
    tree.setProperty (position::ppqPosition, pos.getPpqPosition().orFallback (0.0), nullptr);
    tree.setProperty (position::ppqPositionOfLastBarStart, pos.getPpqPositionOfLastBarStart().orFallback (0.0), nullptr);
    tree.setProperty (position::ppqLoopStart, loop ? loop->ppqStart : 0.0, nullptr);
    tree.setProperty (position::ppqLoopEnd, loop ? loop->ppqEnd : 0.0, nullptr);
    tree.setProperty (position::isPlaying, pos.getIsPlaying(), nullptr);
    tree.setProperty (position::isRecording, pos.getIsRecording(), nullptr);
    tree.setProperty (position::isLooping, pos.getIsLooping(), nullptr);
}

AudioPluginAudioProcessor::PositionInfo AudioPluginAudioProcessor::readPositionFromTree (const juce::ValueTree& tree)
{
    PositionInfo pos;

    pos.setBpm (readDouble (tree, position::bpm, defaultBpm));
    pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { readInt (tree, position::timeSigNumerator, defaultTimeSigNumerator),
                                                               readInt (tree, position::timeSigDenominator, defaultTimeSigDenominator) });
    pos.setTimeInSamples (readWholeNumber (tree, position::timeInSamples, 0));
    pos.setTimeInSeconds (readDouble (tree, position::timeInSeconds, 0.0));
    pos.setEditOriginTime (readDouble (tree, position::editOriginTime, 0.0));
    pos.setPpqPosition (readDouble (tree, position::ppqPosition, 0.0));
    pos.setPpqPositionOfLastBarStart (readDouble (tree, position::ppqPositionOfLastBarStart, 0.0));
    pos.setLoopPoints (juce::AudioPlayHead::LoopPoints { readDouble (tree, position::ppqLoopStart, 0.0),
                                                         readDouble (tree, position::ppqLoopEnd, 0.0) });
    pos.setIsPlaying (readFlag (tree, position::isPlaying));
    pos.setIsRecording (readFlag (tree, position::isRecording));
    pos.setIsLooping (readFlag (tree, position::isLooping));

    return pos;
}
