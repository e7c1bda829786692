// What the upload makes of a reply, as tables: the WAV chunk walk shared with the take reload, the
// decoding of a result, the level match and the status texts.

#include "WavFixtures.h"

#include "common/OneShotResampler.h"
#include "common/WavChunkCheck.h"
#include "service/UploadReply.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wav = yelt::test::wav;
namespace upload = yelt::upload;

namespace
{
    // Gives a string's UTF-8 bytes as a block, without the terminating null, since
    // getNumBytesAsUTF8 leaves it out: "{}" becomes two bytes.
    juce::MemoryBlock text (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

    std::optional<yelt::WavLayout> walk (const juce::MemoryBlock& file)
    {
        // The stream reads the block in place rather than copying it, so the block must outlive
        // the walk; each caller's table holds it for the whole call.
        juce::MemoryInputStream stream (file, false);
        return yelt::checkWavChunks (stream);
    }

    /** A file written by JUCE's own writer, with metadata that gives it "bext" and "LIST" chunks. */
    juce::MemoryBlock writtenByJuce (int channels, int bits)
    {
        juce::MemoryBlock image;
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavDescription, "take");
        metadata.set ("IART", "Yelt");
        // The writer created below takes ownership of this stream, and its output lands in image.
        auto* stream = new juce::MemoryOutputStream (image, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream, 44100.0, (unsigned int) channels, bits, metadata, 0));
        // The 101 frames are the count the table expects back from both the walk and the framework
        // reader.
        juce::AudioBuffer<float> samples (channels, 101);
        samples.clear();
        samples.setSample (0, 50, 0.25f);
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
        // Destroying the writer finishes the file, writing its final chunk sizes, so this must
        // happen before image is returned.
        writer.reset();
        return image;
    }

    /** An extensible fmt chunk of mono 16-bit integer PCM (the sub-format GUID of PCM). */
    juce::MemoryBlock extensiblePcm()
    {
        juce::MemoryOutputStream out;
        // 0xfffe is the extensible format tag. Then come one channel, 44100 Hz, a byte rate of
        // 88200 (44100 frames × 2 bytes), a block align of 2 and 16 bits.
        wav::put16 (out, 0xfffe);
        wav::put16 (out, 1);
        wav::put32 (out, 44100);
        wav::put32 (out, 88200);
        wav::put16 (out, 2);
        wav::put16 (out, 16);
        // 22 is the size of the extension that follows: 2 bytes of valid bits, 4 of channel mask
        // and the 16-byte GUID.
        wav::put16 (out, 22);
        wav::put16 (out, 16);
        wav::put32 (out, 4);
        const juce::uint8 pcmGuid[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.write (pcmGuid, sizeof (pcmGuid));
        return wav::chunk ("fmt ", out.getMemoryBlock());
    }

    // Ten 16-bit samples make a 20-byte data chunk of ten mono frames, the frame count most
    // accepting cases expect.
    const std::vector<int> tenSamples { 0, 100, -100, 200, -200, 300, -300, 400, -400, 500 };
}

//==============================================================================
TEST (WavChunkCheck, AcceptsWhatTheReaderReadsAsWalkedAndRefusesWhatItMishandles)
{
    const auto data = wav::chunk ("data", wav::pcm16 (tenSamples));
    const auto format = wav::fmt (1, 1, 44100, 16);

    // An adtl list with one label entry.
    juce::MemoryOutputStream label;
    label.write ("adtl", 4);
    label.write ("labl", 4);
    // The labl entry's size of 8 is its 4-byte cue id plus the 4 bytes written for "cue",
    // terminator included.
    wav::put32 (label, 8);
    wav::put32 (label, 1);
    label.write ("cue", 4);
    const auto adtl = label.getMemoryBlock();

    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        int channels; // 0: refused
        juce::int64 frames;
    };

    // Each row is either accepted with exactly its channel and frame counts or refused. Eight
    // channels pass and nine do not. 8-, 16-, 24-bit integer and 32-bit float pass, while 12-bit,
    // 64-bit float and a compressed tag are refused. For eight channels, 16 samples over 8
    // channels make 2 frames. "Data claiming twice its bytes" gives 40, twice the 20 bytes of
    // tenSamples. "Label too short for its id" gives its label a size of 2, less than the 4-byte
    // id alone.
    const Case cases[] = {
        { "plain mono 16-bit", wav::riff ({ format, data }), 1, 10 },
        { "written by JUCE with bext and LIST", writtenByJuce (2, 24), 2, 101 },
        { "eight channels", wav::riff ({ wav::fmt (1, 8, 44100, 16), wav::chunk ("data", wav::pcm16 (std::vector<int> (16))) }), 8, 2 },
        { "32-bit float", wav::riff ({ wav::fmt (3, 1, 44100, 32), wav::chunk ("data", wav::float32 ({ 0.5f, -0.5f })) }), 1, 2 },
        { "extensible PCM", wav::riff ({ extensiblePcm(), data }), 1, 10 },
        { "well-formed adtl list", wav::riff ({ format, data, wav::chunk ("LIST", adtl) }), 1, 10 },
        { "odd data whose pad byte is missing at the end", wav::riff ({ wav::fmt (1, 1, 44100, 8), wav::chunk ("data", wav::bytes ("abc", 3), {}, true) }), 1, 3 },
        { "a fragment shorter than a chunk header at the end", wav::join (wav::riff ({ format, data }), wav::bytes ("JUN", 3)), 1, 10 },
        { "RIFF size short of a data chunk", wav::riff ({ format, data }, 4 + 24), 0, 0 },
        { "RIFX", wav::riff ({ format, data }, {}, "RIFX"), 0, 0 },
        { "RF64", wav::riff ({ format, data }, {}, "RF64"), 0, 0 },
        { "bext claiming 4 GB", wav::riff ({ format, data, wav::chunk ("bext", juce::MemoryBlock (602, true), 0xfffffff0u) }), 0, 0 },
        { "LIST adtl running past the end", wav::riff ({ format, data, wav::chunk ("LIST", adtl, (juce::uint32) adtl.getSize() + 4096) }), 0, 0 },
        { "LIST whose pad byte is missing", wav::riff ({ format, data, wav::chunk ("LIST", wav::bytes ("INFOx", 5), {}, true) }), 0, 0 },
        { "adtl entry running past its list", wav::riff ({ format, data, wav::chunk ("LIST", [&] { auto b = adtl; b.setSize (b.getSize() - 2); return b; }()) }), 0, 0 },
        { "label too short for its id", wav::riff ({ format, data, wav::chunk ("LIST", [] { juce::MemoryOutputStream o; o.write ("adtllabl", 8); wav::put32 (o, 2); o.write ("ab", 2); return o.getMemoryBlock(); }()) }), 0, 0 },
        { "data claiming twice its bytes", wav::riff ({ format, wav::chunk ("data", wav::pcm16 (tenSamples), 40) }), 0, 0 },
        { "data claiming 2^31-1 frames", wav::riff ({ format, wav::chunk ("data", wav::pcm16 (tenSamples), 0xfffffffeu) }), 0, 0 },
        { "data before fmt", wav::riff ({ data, format }), 0, 0 },
        { "two data chunks", wav::riff ({ format, data, data }), 0, 0 },
        { "two fmt chunks", wav::riff ({ format, format, data }), 0, 0 },
        { "no data", wav::riff ({ format }), 0, 0 },
        { "no frames", wav::riff ({ format, wav::chunk ("data", {}) }), 0, 0 },
        { "no channels", wav::riff ({ wav::fmt (1, 0, 44100, 16), data }), 0, 0 },
        { "nine channels", wav::riff ({ wav::fmt (1, 9, 44100, 16), wav::chunk ("data", wav::pcm16 (std::vector<int> (18))) }), 0, 0 },
        { "65535 channels", wav::riff ({ wav::fmt (1, 65535, 44100, 16), data }), 0, 0 },
        { "12-bit PCM", wav::riff ({ wav::fmt (1, 1, 44100, 12), data }), 0, 0 },
        { "64-bit float", wav::riff ({ wav::fmt (3, 1, 44100, 64), data }), 0, 0 },
        { "short extensible fmt", wav::riff ({ wav::fmt (0xfffe, 1, 44100, 16, 2), data }), 0, 0 },
        { "compressed format", wav::riff ({ wav::fmt (0x674f, 1, 44100, 16), data }), 0, 0 },
        { "fmt cut short by the end", wav::join (wav::bytes ("RIFF\x20\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22), {}), 0, 0 },
        { "empty", {}, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = walk (c.file);
        // ASSERT_EQ ends the whole test at the first case that is accepted or refused wrongly,
        // named by the SCOPED_TRACE above.
        ASSERT_EQ (layout.has_value(), c.channels > 0);

        if (! layout.has_value())
            continue;

        EXPECT_EQ (layout->numChannels, c.channels);
        EXPECT_EQ (layout->numFrames, c.frames);

        // What the walk accepts, the framework reads the same way.
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (c.file, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, layout->numChannels);
        EXPECT_EQ (reader->lengthInSamples, layout->numFrames);
    }
}

TEST (WavChunkCheck, FindsNonFiniteSamples)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case { std::vector<float> samples; bool finite; };

    // An empty range counts as finite, and so do 1e30 and the smallest denormal. One NaN or
    // infinity, whether first, in the middle or last, makes the whole range non-finite.
    const Case cases[] = {
        { {}, true },
        { { 0.0f, -1.0f, 1.0e30f, std::numeric_limits<float>::denorm_min() }, true },
        { { 0.0f, nan }, false },
        { { inf, 0.0f }, false },
        { { 0.5f, -inf, 0.5f }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (yelt::allSamplesFinite (c.samples.data(), (int) c.samples.size()), c.finite);
}

//==============================================================================
TEST (UploadReplyAudio, DecodesChannelZeroOfWhatPassesTheWalk)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    juce::MemoryOutputStream stereo;
    // Four interleaved stereo frames, with channel 0 at 1000, 2000, 3000 and 4000 and channel 1
    // holding their negatives. Only the positives, each divided by 32768, may come back.
    for (int i = 0; i < 4; ++i) { wav::put16 (stereo, 1000 * (i + 1)); wav::put16 (stereo, -1000 * (i + 1)); }

    // Ten minutes at 44100 Hz and one frame more, as 8-bit samples.
    const auto tooLong = wav::riff ({ wav::fmt (1, 1, 44100, 8), wav::chunk ("data", juce::MemoryBlock ((size_t) (600 * 44100 + 1), true)) });

    struct Case
    {
        const char* name;
        juce::MemoryBlock body;
        std::vector<float> expected; // empty: refused
    };

    // mono16 { 16384, -8192 } decodes as 16384 / 32768 = 0.5 and -8192 / 32768 = -0.25. A NaN
    // sample, a zero rate, an over-long take, plain text and an empty body must all give no
    // buffer.
    const Case cases[] = {
        { "mono", wav::mono16 ({ 16384, -8192 }), { 0.5f, -0.25f } },
        { "stereo keeps channel 0", wav::riff ({ wav::fmt (1, 2, 44100, 16), wav::chunk ("data", stereo.getMemoryBlock()) }),
          { 1000 / 32768.0f, 2000 / 32768.0f, 3000 / 32768.0f, 4000 / 32768.0f } },
        { "float", wav::riff ({ wav::fmt (3, 1, 44100, 32), wav::chunk ("data", wav::float32 ({ 0.125f, -2.0f })) }), { 0.125f, -2.0f } },
        { "NaN", wav::riff ({ wav::fmt (3, 1, 44100, 32), wav::chunk ("data", wav::float32 ({ 0.125f, nan })) }), {} },
        { "rate zero", wav::mono16 ({ 1, 2 }, 0), {} },
        { "longer than ten minutes", tooLong, {} },
        { "garbage", text ("not a wave file at all, just words"), {} },
        { "empty", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto decoded = upload::decodeChannelZero (c.body);
        ASSERT_EQ (decoded.has_value(), ! c.expected.empty());

        if (! decoded.has_value())
            continue;

        // Each accepted body must come back as exactly one channel, whatever its channel count in
        // the file.
        ASSERT_EQ (decoded->getNumChannels(), 1);
        ASSERT_EQ (decoded->getNumSamples(), (int) c.expected.size());

        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ (decoded->getSample (0, (int) i), c.expected[i]);
    }
}

TEST (UploadReplyAudio, ConvertsFrom44100WhateverTheHeaderSaysToTheWrappersLength)
{
    // 4410 samples of a 441 Hz tone: 0.1 s at 44100 Hz, or ten whole periods of 100 samples.
    std::vector<int> sine;
    for (int i = 0; i < 4410; ++i)
        sine.push_back ((int) std::lround (8000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0)));

    // headerRate is the rate written in the WAV header, sessionRate the rate converted to, and
    // length the expected sample count.
    struct Case { const char* name; juce::uint32 headerRate; double sessionRate; juce::int64 length; };

    // Each length is 0.1 s at the session rate: 4800 at 48 kHz and 9600 at 96 kHz. The last case's
    // header says 22050, yet 4410 samples still give 9600, which holds only if they are read as
    // 44100 Hz.
    const Case cases[] = {
        { "same rate passes through", 44100, 44100.0, 4410 },
        { "to 48 kHz", 44100, 48000.0, 4800 },
        { "header rate is ignored", 48000, 48000.0, 4800 },
        { "to 96 kHz", 22050, 96000.0, 9600 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto converted = upload::convert (wav::mono16 (sine, c.headerRate), c.sessionRate);
        ASSERT_TRUE (converted.has_value());
        EXPECT_EQ (converted->samples.getNumSamples(), c.length);

        // A 441 Hz tone at 8000 LSB stays one: its RMS and peak do not depend on the rate.
        EXPECT_NEAR (converted->rms, 8000.0 / 32768.0 / std::sqrt (2.0), 0.002);
        // A sine's RMS is its peak over √2: 8000 / 32768 ≈ 0.244 peak and ≈ 0.173 RMS, at every
        // rate.
        EXPECT_NEAR (converted->peak, 8000.0 / 32768.0, 0.003);
    }

    // A session rate of zero or NaN gives no conversion at all.
    EXPECT_FALSE (upload::convert (wav::mono16 (sine), 0.0).has_value());
    EXPECT_FALSE (upload::convert (wav::mono16 (sine), std::numeric_limits<double>::quiet_NaN()).has_value());
}

// Float replies may hold finite samples far beyond full scale; resampling or the level match can
// make them infinite. What would be installed and played into the host is checked last.
TEST (UploadReplyAudio, APlayableTakeHoldsOnlyFiniteSamplesUpToSixtyDecibelsOverFullScale)
{
    // A 441 Hz tone, or a square wave whose edges the resampler's filter overshoots past the
    // largest float.
    const auto floatReply = [] (float magnitude, bool alternating = false)
    {
        // With alternating set, (i / 8) % 2 flips the sign every 8 samples. This gives a square
        // wave of period 16, whose edges the filter overshoots.
        std::vector<float> samples;
        for (int i = 0; i < 441; ++i)
            samples.push_back (magnitude * (alternating ? ((i / 8) % 2 == 0 ? 1.0f : -1.0f)
                                                        : (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0)));
        return wav::riff ({ wav::fmt (3, 1, 44100, 32), wav::chunk ("data", wav::float32 (samples)) });
    };

    // The same 441 Hz tone as integers at 8000 LSB: 441 samples, or 10 ms at 44100 Hz.
    std::vector<int> sine;
    for (int i = 0; i < 441; ++i)
        sine.push_back ((int) std::lround (8000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0)));

    // A playable take holds the reply's 441 samples at the session's rate.
    struct Case { const char* name; juce::MemoryBlock reply; double sessionRate; double inputRms; bool playable; int length; };

    // 500 is about 54 dB over full scale and 3000 about 70 dB, either side of the factor of 1000
    // (60 dB) in the test's name. At 3.0e38 a tone is playable only when it is matched down to an
    // input of 0.1 RMS, not when the input is silent. 3.3e38 lies close to the largest float,
    // about 3.4e38.
    const Case cases[] = {
        { "near the largest float, resampled", floatReply (3.3e38f, true), 48000.0, 0.1, false, 0 },
        { "near the largest float, a tone matched to the input", floatReply (3.0e38f), 48000.0, 0.1, true, 480 },
        { "near the largest float, silent input", floatReply (3.0e38f), 44100.0, 0.0, false, 0 },
        { "70 dB over full scale", floatReply (3000.0f), 44100.0, 0.0, false, 0 },
        { "54 dB over full scale", floatReply (500.0f), 48000.0, 0.0, true, 480 },
        { "16-bit, matched to the input", wav::mono16 (sine), 48000.0, 0.1, true, 480 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every take returned must pass the three checks below: finite samples, a peak within
        // maxTakeMagnitude and, for a non-silent input, the input's RMS.
        const auto take = upload::makePlayableTake (c.reply, c.sessionRate, c.inputRms);
        ASSERT_EQ (take.has_value(), c.playable);

        if (! c.playable)
            continue;

        const auto numSamples = take->samples.getNumSamples();
        // 441 samples at 44100 Hz become 441 × 48000 / 44100 = 480 at 48 kHz, and they stay 441 at
        // 44100 Hz.
        EXPECT_EQ (numSamples, c.length);
        EXPECT_TRUE (yelt::allSamplesFinite (take->samples.getReadPointer (0), numSamples));
        EXPECT_LE (upload::peakMagnitude (take->samples.getReadPointer (0), numSamples), upload::maxTakeMagnitude);

        if (c.inputRms > 0.0)
        {
            // Only a non-silent input is compared with. This matches levelMatchGain's gain of 1.0
            // for a silent input in the next test.
            EXPECT_NEAR (upload::rootMeanSquare (take->samples.getReadPointer (0), numSamples), c.inputRms, 0.005);
        }
    }
}

//==============================================================================
TEST (UploadLevelMatch, GainFollowsTheInputAndNeverSilencesOrClips)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case { const char* name; double inputRms, resultRms; float peak; float gain; };

    // The gain starts as input RMS over result RMS: 0.2 / 0.1 = 2. A quieter result whose peak ×
    // ratio stays under 0.95 gets 1.1 more (0.4 × 2 = 0.8, so 2.2). A louder one gets the plain
    // ratio. Where peak × ratio would pass 0.95 (0.5 × 2 = 1.0, or 2.0 × 0.5 = 1.0), the gain
    // stays 1.0, as it does for equal, zero or non-finite levels.
    const Case cases[] = {
        { "half as loud, room to grow: 2 x 1.1", 0.2, 0.1, 0.4f, 2.2f },
        { "half as loud, would pass 0.95: unchanged", 0.2, 0.1, 0.5f, 1.0f },
        { "louder: plain ratio", 0.1, 0.2, 0.5f, 0.5f },
        { "louder, still past 0.95 after the gain: unchanged", 0.1, 0.2, 2.0f, 1.0f },
        { "equal", 0.3, 0.3, 0.9f, 1.0f },
        { "silent input (no capture at hand-over)", 0.0, 0.2, 0.5f, 1.0f },
        { "silent result", 0.2, 0.0, 0.0f, 1.0f },
        { "input not finite", nan, 0.2, 0.5f, 1.0f },
        { "result not finite", 0.2, inf, 0.5f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FLOAT_EQ (upload::levelMatchGain (c.inputRms, c.resultRms, c.peak), c.gain);
    }
}

//==============================================================================
TEST (UploadReplyTexts, AcceptanceAndTheTextOfEveryOtherReply)
{
    const auto html = juce::String ("<html><body>Not found</body></html>");
    // 300 characters, so the cut to 200 shows with the ellipsis appended, while a body of exactly
    // 200 is left whole.
    const auto long300 = juce::String::repeatedString ("x", 300);
    const auto ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    // 100,000 opening brackets that the JSON parse must give up on. The text then falls back to
    // the raw body, cut to 200 like any other.
    const auto nested = juce::String::repeatedString ("[", 100000);

    struct AcceptCase { int status; const char* type; bool accepted; };

    // Acceptance needs status 200 exactly and a content type containing "application/octet-stream"
    // in any letter case, anywhere in it. So the "-ish" type passes, while
    // "application/x-octet-stream", an empty type, 201 and 0 are refused.
    for (const auto& c : { AcceptCase { 200, "application/octet-stream", true },
                           AcceptCase { 200, "APPLICATION/OCTET-STREAM; x", true },
                           AcceptCase { 200, "x-application/octet-stream-ish", true },
                           AcceptCase { 200, "application/x-octet-stream", false },
                           AcceptCase { 200, "", false },
                           AcceptCase { 201, "application/octet-stream", false },
                           AcceptCase { 0, "application/octet-stream", false } })
        EXPECT_EQ (upload::isAccepted (c.status, c.type), c.accepted) << c.status << " " << c.type;

    struct Case { const char* name; int status; const char* type; juce::MemoryBlock body; juce::String expected; };

    // Status 0 gives the no-reply text whatever the body. A JSON string message is shown as it
    // stands, even when empty, and is cut at 200 like a body. A JSON object without a string
    // message gives the status text, and JSON that is not an object or fails to parse shows the
    // raw body. Other types give "Error: <status>. Please try again." followed by the body, if
    // any. Each of the four control characters becomes one space, so the CR LF pair leaves two.
    // Each byte that is not UTF-8 becomes one U+FFFD.
    const Case cases[] = {
        { "no reply", 0, "", {}, "Connection timeout or network error. Please try again." },
        { "no reply, body ignored", 0, "application/json", text ("{}"), "Connection timeout or network error. Please try again." },
        { "200 plain text", 200, "text/plain", text ("hello"), "Error: 200. Please try again. hello" },
        { "404 HTML", 404, "text/html", text (html), "Error: 404. Please try again. " + html },
        { "500 JSON, empty body", 500, "application/json", {}, "Error: 500. Please try again." },
        { "500 JSON message", 500, "application/json; charset=utf-8", text (R"({"status":"error","message":"Not enough credits."})"), "Not enough credits." },
        { "JSON empty message clears", 402, "application/json", text (R"({"message":""})"), "" },
        { "JSON number message", 500, "application/json", text (R"({"message":5})"), "Server returned an error. (Status: 500)" },
        { "JSON without message", 500, "application/json", text (R"({"status":"error"})"), "Server returned an error. (Status: 500)" },
        { "JSON array", 500, "application/json", text ("[1,2]"), "Server returned an unexpected response. (Status: 500) Raw: [1,2]" },
        { "not JSON", 502, "application/json", text ("Bad gateway"), "Server returned an unexpected response. (Status: 502) Raw: Bad gateway" },
        { "body cut to 200 characters", 404, "text/html", text (long300), "Error: 404. Please try again. " + long300.substring (0, 200) + ellipsis },
        { "exactly 200 characters", 404, "text/html", text (long300.substring (0, 200)), "Error: 404. Please try again. " + long300.substring (0, 200) },
        { "control characters as spaces", 500, "text/plain", text ("a\r\nb\tc\x7f" "d"), "Error: 500. Please try again. a  b c d" },
        { "bytes that are not UTF-8", 500, "text/plain", wav::bytes ("ok\xff\xfe!", 5),
          "Error: 500. Please try again. ok" + juce::String::charToString (0xfffd) + juce::String::charToString (0xfffd) + "!" },
        { "nesting too deep to parse", 500, "application/json", text (nested),
          "Server returned an unexpected response. (Status: 500) Raw: " + nested.substring (0, 200) + ellipsis },
        { "long JSON message", 400, "application/json", text ("{\"message\":\"" + long300 + "\"}"), long300.substring (0, 200) + ellipsis },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (upload::describeRefusedReply (c.status, c.type, c.body), c.expected);
    }
}

TEST (UploadReplyTexts, UnreadableResult)
{
    struct Case { const char* name; int status; juce::MemoryBlock body; juce::String expected; };

    // An empty body reads as a network error with status 0 and a server error with 200. A message
    // is shown only when status equals "error" exactly and the message is a string. Every other
    // body gives the unknown-error text.
    const Case cases[] = {
        { "empty body", 200, {}, "Server returned an error (Status: 200)." },
        { "empty body, no status", 0, {}, "Network connection error. Please check your internet connection." },
        { "service error", 200, text (R"({"status":"error","message":"Conversion failed."})"), "Conversion failed." },
        { "status in another case", 200, text (R"({"status":"Error","message":"Conversion failed."})"), "An unknown error occurred." },
        { "message not a string", 200, text (R"({"status":"error","message":3})"), "An unknown error occurred." },
        { "not JSON", 200, text ("RIFF...."), "An unknown error occurred." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (upload::describeUnreadableResult (c.status, c.body), c.expected);
    }
}

//==============================================================================
TEST (TakeReload, OpensWavFilesOnlyThroughTheChunkWalk)
{
    // The files each case writes go into this home's documents folder.
    yelt::test::ScopedTemporaryHome home;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto format = wav::fmt (1, 1, 44100, 16);
    const auto data = wav::chunk ("data", wav::pcm16 (tenSamples));

    juce::MemoryOutputStream adtl;
    // The same labl entry as in the chunk-walk table, written here in one 8-byte call for its two
    // tags.
    adtl.write ("adtllabl", 8);
    wav::put32 (adtl, 8);
    wav::put32 (adtl, 1);
    adtl.write ("cue", 4);

    struct Case { const char* name; juce::MemoryBlock file; bool reloaded; };

    const Case cases[] = {
        { "well-formed", wav::riff ({ format, data }), true },
        { "bext claiming 4 GB", wav::riff ({ format, data, wav::chunk ("bext", juce::MemoryBlock (602, true), 0xfffffff0u) }), false },
        { "LIST adtl running past the end", wav::riff ({ format, data, wav::chunk ("LIST", adtl.getMemoryBlock(), 4096) }), false },
        { "NaN", wav::riff ({ wav::fmt (3, 1, 44100, 32), wav::chunk ("data", wav::float32 ({ 0.5f, nan, 0.5f })) }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case writes its own file, named from the case with spaces as underscores, such as
        // "NaN.wav".
        const auto file = home.getDocuments().getChildFile (juce::String (c.name).replace (" ", "_") + ".wav");
        ASSERT_TRUE (file.replaceWithData (c.file.getData(), c.file.getSize()));

        juce::MemoryBlock state;
        {
            // The saved processor only names the file and is gone before the restore, so the
            // restored take can come only from reading that file.
            AudioPluginAudioProcessor saved;
            saved.processedRecordingFilePath = file.getFullPathName();
            saved.getStateInformation (state);
        }

        AudioPluginAudioProcessor restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        // A reload shows as a non-empty postCloudInputBuffer together with prevProc set. A file
        // the walk refuses, or one holding a NaN, must leave both unset.
        EXPECT_EQ (restored.postCloudInputBuffer.getNumSamples() > 0, c.reloaded);
        EXPECT_EQ (restored.prevProc.load(), c.reloaded);
    }
}
