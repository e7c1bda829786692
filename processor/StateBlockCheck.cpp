#include "processor/StateBlockCheck.h"

#include "common/TextChecks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <set>

namespace yelt
{

namespace
{
    bool startsWith (const char* text, size_t numBytes, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return numBytes >= length && std::memcmp (text, prefix, length) == 0;
    }

    /** Finds `marker` at or after `from`; returns the index just past it, or numBytes. */
    size_t skipPast (const char* text, size_t numBytes, size_t from, const char* marker)
    {
        const auto length = std::strlen (marker);

        for (auto i = from; i + length <= numBytes; ++i)
            if (std::memcmp (text + i, marker, length) == 0)
                return i + length;

        return numBytes;
    }

    bool isXmlSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    /** The markup checks of parseStateBlock, on text that holds no zero byte.

        They look at every "<" whatever surrounds it: the parser recovers from some errors (an
        attribute without "=", a character a tag cannot hold) by reading what follows as content,
        so text that looks quoted to a reader of well-formed XML can still become elements or
        instructions to it.
    */
    bool isUnsafeToParse (const char* text, size_t numBytes)
    {
        size_t i = 0;

        // The declaration, if any, comes first: the parser reads "<?xml" only there.
        while (i < numBytes && isXmlSpace (text[i]))
            ++i;

        if (startsWith (text + i, numBytes - i, "<?xml"))
            i = skipPast (text, numBytes, i + 5, "?>");

        int markup = 0;

        for (; i < numBytes; ++i)
        {
            if (text[i] != '<')
                continue;

            // Each level of nesting needs a "<" of its own.
            if (++markup > maxStateMarkup)
                return true;

            // A processing instruction, or a document type (whose entities the parser expands by
            // rules of its own) or worse.
            if (startsWith (text + i, numBytes - i, "<?")
                || (startsWith (text + i, numBytes - i, "<!")
                    && ! startsWith (text + i, numBytes - i, "<!--")
                    && ! startsWith (text + i, numBytes - i, "<![CDATA[")))
                return true;
        }

        return false;
    }

    bool hasRepeatedAttribute (const juce::XmlElement& element)
    {
        // Read as ValueTree::fromXml reads them ("base64:" names included), and in linear time:
        // XmlElement's own attribute access by index walks its list from the start every time.
        juce::NamedValueSet attributes;
        attributes.setFromXmlAttributes (element);

        std::set<juce::Identifier> names;

        for (int i = 0; i < attributes.size(); ++i)
            if (! names.insert (attributes.getName (i)).second)
                return true;

        for (const auto* child : element.getChildIterator())
            if (hasRepeatedAttribute (*child))
                return true;

        return false;
    }
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return nullptr;

    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;

    // The parser's text ends at the declared length or at the first zero byte, whichever is first.
    const auto available = (size_t) juce::jlimit<juce::int64> (0, sizeInBytes - 8, declared);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto textBytes = zero != nullptr ? (size_t) (zero - text) : available;

    if (! isStrictUtf8 (text, textBytes) || isUnsafeToParse (text, textBytes))
        return nullptr;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || hasRepeatedAttribute (*xml))
        return nullptr;

    return xml;
}

} // namespace yelt
