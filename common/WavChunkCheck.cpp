#include "common/WavChunkCheck.h"

#include <cstring>

namespace yelt
{

namespace
{
    constexpr juce::uint32 fourCC (const char (&name)[5]) noexcept
    {
        return (juce::uint32) (juce::uint8) name[0]
             | ((juce::uint32) (juce::uint8) name[1] << 8)
             | ((juce::uint32) (juce::uint8) name[2] << 16)
             | ((juce::uint32) (juce::uint8) name[3] << 24);
    }

    constexpr int pcmTag = 1, floatTag = 3, extensibleTag = 0xfffe;

    /** Reads exactly numBytes at offset, or fails. */
    bool readAt (juce::InputStream& stream, juce::int64 offset, void* destination, int numBytes)
    {
        return stream.setPosition (offset) && stream.read (destination, numBytes) == numBytes;
    }

    bool readUint32 (juce::InputStream& stream, juce::int64 offset, juce::uint32& value)
    {
        juce::uint8 bytes[4];

        if (! readAt (stream, offset, bytes, 4))
            return false;

        value = juce::ByteOrder::littleEndianInt (bytes);
        return true;
    }

    bool isSupportedFormat (int tag, int bits) noexcept
    {
        switch (tag)
        {
            case pcmTag:        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
            case floatTag:      return bits == 32;
            // The framework decides from the sub-format whether it is integer or float.
            case extensibleTag: return bits == 8 || bits == 16 || bits == 24 || bits == 32;
            default:            return false;
        }
    }

    bool readFormat (juce::InputStream& stream, juce::int64 offset, juce::uint32 size, WavLayout& layout)
    {
        juce::uint8 fields[16];

        if (size < 16 || ! readAt (stream, offset, fields, 16))
            return false;

        layout.formatTag = juce::ByteOrder::littleEndianShort (fields);
        layout.numChannels = juce::ByteOrder::littleEndianShort (fields + 2);
        layout.sampleRate = juce::ByteOrder::littleEndianInt (fields + 4);
        layout.bitsPerSample = juce::ByteOrder::littleEndianShort (fields + 14);

        // The reader treats a short extensible chunk as holding no usable format.
        if (layout.formatTag == extensibleTag && size < 40)
            return false;

        return isSupportedFormat (layout.formatTag, layout.bitsPerSample)
               && layout.numChannels >= 1 && layout.numChannels <= maxWavChannels;
    }

    /** The sub-chunks of a "LIST"/"adtl" chunk, which the framework's reader walks on its own:
        each must lie inside the list and be long enough for the fixed fields it is read with.
    */
    bool isListWellFormed (juce::InputStream& stream, juce::int64 contentStart, juce::int64 contentEnd)
    {
        juce::uint32 listType = 0;

        if (contentEnd - contentStart < 4 || ! readUint32 (stream, contentStart, listType))
            return false;

        if (listType != fourCC ("adtl"))
            return true;

        for (auto position = contentStart + 4; position < contentEnd;)
        {
            juce::uint32 type = 0, size = 0;

            if (position + 8 > contentEnd || ! readUint32 (stream, position, type) || ! readUint32 (stream, position + 4, size))
                return false;

            const auto end = position + 8 + (juce::int64) size + (size & 1);

            if (end > contentEnd)
                return false;

            if ((type == fourCC ("labl") || type == fourCC ("note")) && size < 4)
                return false;

            if (type == fourCC ("ltxt") && size < 20)
                return false;

            position = end;
        }

        return true;
    }
}

std::optional<WavLayout> checkWavChunks (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    juce::uint32 riff = 0, riffSize = 0, wave = 0;

    if (total < 12
        || ! readUint32 (stream, 0, riff) || riff != fourCC ("RIFF")
        || ! readUint32 (stream, 4, riffSize)
        || ! readUint32 (stream, 8, wave) || wave != fourCC ("WAVE"))
        return std::nullopt;

    // The reader visits the chunks that start before the end the RIFF header gives; past the real
    // end of the stream it reads nothing.
    const auto end = juce::jmin ((juce::int64) riffSize + 8, total);

    WavLayout layout;
    bool haveFormat = false, haveData = false;

    // A fragment shorter than a chunk header at the end ends the walk, as it ends the reader's.
    for (juce::int64 position = 12; position < end && position + 8 <= total;)
    {
        juce::uint32 type = 0, size = 0;

        if (! readUint32 (stream, position, type) || ! readUint32 (stream, position + 4, size))
            return std::nullopt;

        const auto contentStart = position + 8;
        const auto contentEnd = contentStart + (juce::int64) size;
        const auto paddedEnd = contentEnd + (size & 1);

        if (contentEnd > total)
            return std::nullopt;

        if (type == fourCC ("fmt "))
        {
            if (haveFormat || ! readFormat (stream, contentStart, size, layout))
                return std::nullopt;

            haveFormat = true;
        }
        else if (type == fourCC ("data"))
        {
            if (haveData || ! haveFormat)
                return std::nullopt;

            const auto bytesPerFrame = layout.numChannels * layout.bitsPerSample / 8;
            layout.numFrames = (juce::int64) size / bytesPerFrame;
            haveData = true;
        }
        else if (type == fourCC ("LIST"))
        {
            // The reader walks a list up to its padded end, which must therefore exist.
            if (paddedEnd > total || ! isListWellFormed (stream, contentStart, contentEnd))
                return std::nullopt;
        }

        position = paddedEnd;
    }

    if (! haveData || layout.numFrames <= 0)
        return std::nullopt;

    return layout;
}

bool looksLikeWav (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    juce::uint32 magic = 0;
    const auto read = readUint32 (stream, start, magic);
    stream.setPosition (start);
    return read && (magic == fourCC ("RIFF") || magic == fourCC ("RF64"));
}

bool allSamplesFinite (const float* samples, int numSamples) noexcept
{
    // Read from the bits, so that no compiler flag can assume the values finite: NaN and infinity
    // are the values whose exponent bits are all set.
    constexpr juce::uint32 exponentBits = 0x7f800000;
    juce::uint32 nonFinite = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        nonFinite |= (juce::uint32) ((bits & exponentBits) == exponentBits);
    }

    return nonFinite == 0;
}

} // namespace yelt
