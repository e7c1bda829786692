#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace yelt
{

/** The XML of a saved state block ("VC2!", the text's length, the text), read with the
    framework's getXmlFromBinary only after checks, or nothing for a block that the plug-in never
    writes and that could trip that parser or come back different from what was saved:

    - text that is not strict UTF-8 (isStrictUtf8), up to its first zero byte;
    - nesting deeper than maxStateNesting, counted as the parser reads tags (quoted attribute
      values stepped over, comments and CDATA skipped);
    - a document type, whose entities the parser expands by rules of its own;
    - a processing instruction anywhere but the XML declaration at the start (the parser can step
      back to one for ever);
    - an element holding the same attribute twice, of which a restore would keep one and a later
      save write the other.

    The root's name is not checked here.
*/
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

/** A saved state is two levels deep; the XML parser and ValueTree recurse once per level. */
inline constexpr int maxStateNesting = 64;

} // namespace yelt
