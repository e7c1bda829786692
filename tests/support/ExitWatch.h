#pragma once

namespace yelt::test
{

/** Fails the process, from this call until it has exited, on any JUCE assertion it logs.

    Called once the tests have run: what runs after them (the application's and JUCE's shutdown,
    static destructors) is watched too. JUCE's leak detector reports an object still alive when its
    class's counter is destroyed at exit, as an assertion after the name of the class (the name
    only in debug builds); this turns that report, which no test would see, into a failed run.
    The process ends at the first such assertion with status 1.
*/
void failOnAssertionsUntilExit();

} // namespace yelt::test
