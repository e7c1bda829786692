#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace yelt
{

/** A link from a web page to the plug-in: an address that begins with "yelt://", lower case
    (the test is case-sensitive). Pages use such links to talk back; the views never load them.
*/
struct YeltLink
{
    /** The host part: the text after "yelt://" (further slashes skipped) up to the first "/" or
        ":", as juce::URL::getDomain reads it.
    */
    juce::String action;

    /** The path after the action, without the "/" that follows it, without query and fragment,
        still percent-encoded as in the link: its receiver decodes it.
    */
    juce::String argument;

    /** The query's names and values in their order, decoded by juce::URL ("+" is a space, "%XX"
        one byte).
    */
    juce::StringArray parameterNames, parameterValues;

    /** The value of the first parameter named exactly `name`, or nothing. */
    std::optional<juce::String> firstParameter (const juce::String& name) const;
};

/** True when the address begins with "yelt://" exactly. */
bool isYeltLink (const juce::String& address);

/** Reads a link to the plug-in; nothing for any other address. */
std::optional<YeltLink> parseYeltLink (const juce::String& address);

/** A number as C's atoi reads one (leading white space, an optional sign, the digits that
    follow; anything else gives 0), held at the int range instead of overflowing.
*/
int atoiSaturated (const juce::String& text);

} // namespace yelt
