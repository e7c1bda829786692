/*
 * Builds WAV byte images in memory for tests. Sample payloads and fmt fields are wrapped by chunk,
 * and riff puts the RIFF header and "WAVE" form type in front of a list of chunks. Optional
 * arguments let a size field, the pad byte or the magic disagree with the real bytes. mono16 shows
 * the usual way to combine them.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

/** Small hand-made WAV files, for the chunk walk and the reply decoding: every field can be made
    to lie.
*/
namespace yelt::test::wav
{
    /* JUCE streams write integers little-endian, as RIFF expects, and the cast keeps the bit
       pattern of sizes above INT_MAX. */
    inline void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
    inline void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }

    /** A chunk; its size field says claimedSize when given, and a pad byte follows odd payloads
        unless dropPad.
    */
    inline juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& payload,
                                    std::optional<juce::uint32> claimedSize = {}, bool dropPad = false)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        /* Without claimedSize the field holds the true payload size, and it never counts the pad
           byte. */
        put32 (out, claimedSize.value_or ((juce::uint32) payload.getSize()));
        out.write (payload.getData(), payload.getSize());

        /* Chunks sit on even offsets, so a 3-byte payload takes 8 + 3 + 1 = 12 bytes unless
           dropPad is set. */
        if ((payload.getSize() & 1) != 0 && ! dropPad)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock fmt (int tag, int channels, juce::uint32 rate, int bits, int extraBytes = 0)
    {
        juce::MemoryOutputStream out;
        /* For example, stereo 16-bit gives a blockAlign of 4, so the byte rate at 44100 Hz is
           176400. */
        const auto blockAlign = channels * bits / 8;
        put16 (out, tag);
        put16 (out, channels);
        put32 (out, rate);
        put32 (out, rate * (juce::uint32) blockAlign);
        put16 (out, blockAlign);
        put16 (out, bits);

        /* Zero bytes after the 16 standard fields enlarge the chunk's size field too, so 2 extra
           bytes give an 18-byte payload. */
        for (int i = 0; i < extraBytes; ++i)
            out.writeByte (0);

        return chunk ("fmt ", out.getMemoryBlock());
    }

    inline juce::MemoryBlock pcm16 (const std::vector<int>& samples)
    {
        juce::MemoryOutputStream out;

        for (auto s : samples)
            put16 (out, s);

        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock float32 (const std::vector<float>& samples)
    {
        juce::MemoryOutputStream out;

        for (auto s : samples)
            out.writeFloat (s);

        return out.getMemoryBlock();
    }

    /** RIFF/WAVE around the chunks; the RIFF size is right unless given. */
    inline juce::MemoryBlock riff (std::initializer_list<juce::MemoryBlock> chunks,
                                   std::optional<juce::uint32> riffSize = {}, const char* magic = "RIFF")
    {
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);

        for (const auto& c : chunks)
            body.write (c.getData(), c.getSize());

        juce::MemoryOutputStream out;
        out.write (magic, 4);
        /* The default size counts "WAVE" plus every chunk byte, but not the 8-byte RIFF header
           itself. */
        put32 (out, riffSize.value_or ((juce::uint32) body.getDataSize()));
        out << body.getMemoryBlock();
        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock bytes (const void* data, size_t size) { return { data, size }; }

    inline juce::MemoryBlock join (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        juce::MemoryBlock joined (a);
        joined.append (b.getData(), b.getSize());
        return joined;
    }

    /** A mono 16-bit 44100 Hz file of these samples. */
    inline juce::MemoryBlock mono16 (const std::vector<int>& samples, juce::uint32 rate = 44100)
    {
        /* Format tag 1 is integer PCM. */
        return riff ({ fmt (1, 1, rate, 16), chunk ("data", pcm16 (samples)) });
    }
}
