/*
 * Turns the service's reply into either a status-line text or a playable take. A refused reply is
 * described from its status, content type and body, which is parsed as JSON only when declared so
 * and not too large, else shown as decoded and abbreviated UTF-8. An accepted reply passes
 * checkWavChunks, the WAV reader, a finite-sample check and OneShotResampler from 44100 Hz to the
 * session rate, then a level match to the input's RMS and a final magnitude bound. makeResultImage
 * writes a take back out as a mono 16-bit WAV.
 */
#include "service/UploadReply.h"

#include "common/OneShotResampler.h"
#include "common/TextChecks.h"
#include "common/WavChunkCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace yelt::upload
{

namespace
{
    const juce::String octetStream ("application/octet-stream");

    /** Up to maxCharacters characters of UTF-8 text; bytes that are not valid UTF-8 come out as
        U+FFFD, so a binary body can still be shown.
    */
    juce::String decodeUtf8Prefix (const juce::MemoryBlock& block, int maxCharacters)
    {
        const auto* bytes = static_cast<const juce::uint8*> (block.getData());
        const auto size = block.getSize();

        juce::Array<juce::juce_wchar> characters;
        size_t i = 0;

        while (i < size && characters.size() < maxCharacters)
        {
            const auto lead = bytes[i];
            // The lead byte gives the sequence length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx
            // three, 11110xxx four; a stray continuation byte or 0xf8 and above gives 0, which is
            // never valid.
            const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
            juce::juce_wchar c = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
            // A sequence cut off by the end of the block is invalid.
            bool valid = length > 0 && i + (size_t) length <= size;

            for (int k = 1; valid && k < length; ++k)
            {
                const auto next = bytes[i + (size_t) k];
                valid = (next & 0xc0) == 0x80;
                c = (c << 6) | (next & 0x3f);
            }

            // Over-long forms, surrogates and values beyond Unicode are not characters either.
            static constexpr juce::juce_wchar smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
            // smallest is indexed by length: C0 80 decodes to 0, below 0x80, so it is rejected as
            // over-long.
            valid = valid && c >= smallest[length] && c <= 0x10ffff && ! (c >= 0xd800 && c <= 0xdfff);

            characters.add (valid ? c : (juce::juce_wchar) 0xfffd);
            // After an invalid sequence only its lead byte is skipped: E2 41 42 yields U+FFFD,
            // "A", "B".
            i += valid ? (size_t) length : 1;
        }

        // The terminating zero that CharPointer_UTF32 reads up to.
        characters.add (0);
        return juce::String (juce::CharPointer_UTF32 (characters.getRawDataPointer()));
    }

    juce::String shownBodyText (const juce::MemoryBlock& body)
    {
        // One character more than is shown tells abbreviate() that there is more.
        return abbreviate (decodeUtf8Prefix (body, maxShownCharacters + 1));
    }

    /** The body parsed as JSON, or void when it is too large, fails the checks of
        parseCheckedJson or is not JSON at all.
    */
    juce::var parseBody (const juce::MemoryBlock& body)
    {
        // The size is checked before parsing, so a large body is never handed to the JSON parser.
        if (body.getSize() > maxParsedErrorBytes)
            return {};

        return parseCheckedJson (body.getData(), body.getSize());
    }
}

//==============================================================================
bool isAccepted (int status, const juce::String& contentType)
{
    // A case-insensitive substring test, so a type with parameters, such as
    // "Application/Octet-Stream; x=1", is accepted too.
    return status == 200 && contentType.containsIgnoreCase (octetStream);
}

juce::String abbreviate (const juce::String& text)
{
    juce::String shown;
    int count = 0;

    // Counts characters, not bytes: only a 201st character brings the ellipsis, so a text of
    // exactly 200 characters comes back whole.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (count == maxShownCharacters)
            return shown + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

        const auto c = *p;
        // C0 controls, DEL and C1 controls each become one space, so they still count toward the
        // 200.
        const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
        shown += juce::String::charToString (control ? (juce::juce_wchar) ' ' : c);
        ++count;
    }

    return shown;
}

// Cases in order: status 0 whatever the body; no JSON type or no body, where status 500,
// "text/html", "<h1>Oops</h1>" gives "Error: 500. Please try again. <h1>Oops</h1>"; a JSON object
// with a string message, shown abbreviated; an object without one; anything else, with the raw
// body.
juce::String describeRefusedReply (int status, const juce::String& contentType, const juce::MemoryBlock& body)
{
    const auto statusText = juce::String (status);

    if (status == 0)
        return "Connection timeout or network error. Please try again.";

    if (! contentType.containsIgnoreCase ("application/json") || body.isEmpty())
    {
        auto text = "Error: " + statusText + ". Please try again.";

        if (! body.isEmpty())
            text << " " << shownBodyText (body);

        return text;
    }

    const auto reply = parseBody (body);

    if (reply.getDynamicObject() != nullptr)
    {
        const auto message = reply.getProperty ("message", {});

        if (message.isString())
            return abbreviate (message.toString());

        return "Server returned an error. (Status: " + statusText + ")";
    }

    // Reached for JSON that is not an object, such as an array, and for a body too large or
    // failing parseCheckedJson.
    return "Server returned an unexpected response. (Status: " + statusText + ") Raw: " + shownBodyText (body);
}

juce::String describeUnreadableResult (int status, const juce::MemoryBlock& body)
{
    if (body.isEmpty())
        return status == 0 ? "Network connection error. Please check your internet connection."
                           : "Server returned an error (Status: " + juce::String (status) + ").";

    const auto reply = parseBody (body);

    // "error" exactly, in this case: the service's own refusals.
    if (reply.getDynamicObject() != nullptr && reply.getProperty ("status", {}).toString() == "error")
    {
        const auto message = reply.getProperty ("message", {});

        if (message.isString())
            return abbreviate (message.toString());
    }

    return "An unknown error occurred.";
}

//==============================================================================
std::optional<juce::AudioBuffer<float>> decodeChannelZero (const juce::MemoryBlock& body)
{
    // The walker gets a stream of its own, so the reader below starts from the beginning of the
    // body.
    juce::MemoryInputStream walked (body, false);
    const auto layout = checkWavChunks (walked);

    // The bound is 600 s at 44100 Hz, 26,460,000 frames, which also keeps the int cast further
    // down in range.
    if (! layout.has_value() || (double) layout->numFrames > maxResultSeconds * replySampleRate)
        return std::nullopt;

    // The reader owns the stream it is given.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (body, false), true));

    // The reader must see the file exactly as the walk did.
    if (reader == nullptr || (int) reader->numChannels != layout->numChannels || reader->lengthInSamples != layout->numFrames)
        return std::nullopt;

    const auto numFrames = (int) layout->numFrames;
    juce::AudioBuffer<float> channelZero (1, numFrames);
    float* const destination[] = { channelZero.getWritePointer (0) };

    // Only one destination is passed, so the reader fills channel zero alone.
    if (! reader->read (destination, 1, 0, numFrames) || ! allSamplesFinite (destination[0], numFrames))
        return std::nullopt;

    return channelZero;
}

std::optional<ConvertedTake> convert (const juce::MemoryBlock& body, double sessionRate)
{
    if (! OneShotResampler::isUsableRate (sessionRate))
        return std::nullopt;

    auto decoded = decodeChannelZero (body);

    if (! decoded.has_value())
        return std::nullopt;

    const auto numInput = decoded->getNumSamples();
    const auto numOutput = OneShotResampler::getOutputLength (numInput, replySampleRate, sessionRate);

    // Rejects an empty output and a length that an AudioBuffer's int size cannot hold.
    if (numOutput <= 0 || numOutput > std::numeric_limits<int>::max())
        return std::nullopt;

    ConvertedTake take;
    take.samples.setSize (1, (int) numOutput);

    if (! OneShotResampler::process (decoded->getReadPointer (0), (size_t) numInput, replySampleRate,
                                     take.samples.getWritePointer (0), (size_t) numOutput, sessionRate))
        return std::nullopt;

    decoded.reset(); // the 44100 Hz copy is not needed any more

    // Level figures are taken at the session rate, before any gain, for matchLevel to use.
    take.rms = rootMeanSquare (take.samples.getReadPointer (0), numOutput);
    take.peak = peakMagnitude (take.samples.getReadPointer (0), numOutput);
    return take;
}

void matchLevel (ConvertedTake& take, double inputRms)
{
    const auto gain = levelMatchGain (inputRms, take.rms, take.peak);

    // A gain of exactly 1 skips the pass over the samples.
    if (! juce::exactlyEqual (gain, 1.0f))
        take.samples.applyGain (gain);
}

std::optional<ConvertedTake> makePlayableTake (const juce::MemoryBlock& body, double sessionRate, double inputRms)
{
    auto take = convert (body, sessionRate);

    if (! take.has_value())
        return std::nullopt;

    matchLevel (*take, inputRms);

    const auto* samples = take->samples.getReadPointer (0);

    // Checked after the gain, which can turn large finite samples into too large or infinite ones.
    for (int i = 0; i < take->samples.getNumSamples(); ++i)
        if (! (std::abs (samples[i]) <= maxTakeMagnitude)) // NaN fails this too
            return std::nullopt;

    return take;
}

juce::MemoryBlock makeResultImage (const juce::AudioBuffer<float>& take, double sampleRate)
{
    juce::MemoryBlock image;

    // No channel or an unusable rate gives an empty block, the same as a failed write.
    if (take.getNumChannels() < 1 || ! OneShotResampler::isUsableRate (sampleRate))
        return image;

    // Room for the whole image at once; the stream trims the block to what was written.
    image.setSize (1024 + (size_t) take.getNumSamples() * sizeof (juce::int16), false);
    // A raw pointer, because a writer created from it takes the stream over; only when creation
    // fails is it deleted here.
    auto* stream = new juce::MemoryOutputStream (image, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream, sampleRate, juce::AudioChannelSet::mono(), 16, {}, 0));

    if (writer == nullptr)
    {
        delete stream;
        return {};
    }

    const auto* channelZero = take.getReadPointer (0);
    const bool written = writer->writeFromFloatArrays (&channelZero, 1, take.getNumSamples());
    writer.reset(); // writes the final sizes into the header and trims the block

    return written ? image : juce::MemoryBlock();
}

//==============================================================================
float levelMatchGain (double inputRms, double resultRms, float resultPeak) noexcept
{
    // Rejects zero, negatives, NaN and infinity: NaN fails both comparisons, infinity exceeds the
    // largest double.
    const auto usable = [] (double rms) { return rms > 0.0 && rms <= std::numeric_limits<double>::max(); };

    if (! usable (inputRms) || ! usable (resultRms))
        return 1.0f;

    auto gain = inputRms / resultRms;

    // Example: input RMS 0.2, result RMS 0.1 gives 2, raised to 2.2; a peak of 0.4 then reaches
    // 0.88 and the gain stands, a peak of 0.5 reaches 1.1 and the gain is 1. A gain below 1, such
    // as 0.5, is not raised.
    if (gain > 1.0)
        gain *= 1.1;

    return (double) resultPeak * gain <= 0.95 ? (float) gain : 1.0f;
}

double rootMeanSquare (const float* samples, juce::int64 numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0;

    // Independent partial sums keep several additions in flight; a single running sum would wait
    // for each addition before the next.
    double partial[8] {};
    juce::int64 i = 0;

    // Whole blocks of eight go to the partial sums; with 10 samples, 8 go there and the last 2 to
    // the tail loop below.
    for (; i + 8 <= numSamples; i += 8)
        for (int k = 0; k < 8; ++k)
            partial[k] += (double) samples[i + k] * (double) samples[i + k];

    double sum = 0.0;

    for (auto p : partial)
        sum += p;

    for (; i < numSamples; ++i)
        sum += (double) samples[i] * (double) samples[i];

    return std::sqrt (sum / (double) numSamples);
}

float peakMagnitude (const float* samples, juce::int64 numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, (size_t) numSamples);
    // The larger magnitude of the extremes: a minimum of -0.8 and a maximum of 0.5 give 0.8.
    return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
}

} // namespace yelt::upload
