#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace yelt
{

/** The XML of a saved state block ("VC2!", the text's length, the text), read with the
    framework's getXmlFromBinary only after checks, or nothing for a block that the plug-in never
    writes and that could trip that parser or come back different from what was saved:

    - text that is not strict UTF-8 (isStrictUtf8), up to its first zero byte;
    - more than maxStateMarkup "<" characters: the parser and ValueTree recurse once per level of
      nesting, and every level needs one;
    - a processing instruction anywhere but the XML declaration at the start (the parser can step
      back to one for ever);
    - a document type, whose entities the parser expands by rules of its own;
    - an element holding the same attribute twice, of which a restore would keep one and a later
      save write the other.

    The root's name is not checked here.
*/
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

/** A saved state is two levels deep and holds a handful of elements; attribute values hold no "<"
    (it is written as "&lt;").
*/
inline constexpr int maxStateMarkup = 128;

} // namespace yelt
