#pragma once

namespace yelt::test
{

/** Fails the running test when JUCE logs an assertion failure during it.

    Debug builds (the AddressSanitizer suite) log every failed jassert through juce::Logger, where
    this watch catches it: a look-and-feel deleted while in use, a listener removed from a deleted
    button, a component touched after its window closed. Release builds log none, so there it
    watches nothing. Other log lines go on to stderr.
*/
void installAssertionWatch();

} // namespace yelt::test
