#pragma once

#include <memory>

namespace yelt::test
{

/** Fails the running test when JUCE logs an assertion failure during it.

    Debug builds (the AddressSanitizer suite) log every failed jassert through juce::Logger, where
    this watch catches it: a look-and-feel deleted while in use, a listener removed from a deleted
    button, a component touched after its window closed. This project's release builds log them
    too (JUCE_LOG_ASSERTIONS). Other log lines go on to stderr.

    The watch is a GoogleTest listener for the scope of this object: GoogleTest never deletes the
    listeners it still holds, so one left with it would outlive the run.
*/
class ScopedAssertionWatch
{
public:
    ScopedAssertionWatch();
    ~ScopedAssertionWatch();

private:
    class Listener;
    std::unique_ptr<Listener> listener; // lent to GoogleTest's listener list while this object lives

    ScopedAssertionWatch (const ScopedAssertionWatch&) = delete;
    ScopedAssertionWatch& operator= (const ScopedAssertionWatch&) = delete;
};

/** Fails the process, from this call until it has exited, on any JUCE assertion it logs.

    Called once the tests have run: what runs after them (the application's and JUCE's shutdown,
    static destructors) is watched too. JUCE's leak detector reports an object still alive when its
    class's counter is destroyed at exit, as an assertion after the name of the class (the name
    only in debug builds); this turns that report, which no test would see, into a failed run.
    The process ends at the first such assertion with status 1.
*/
void failOnAssertionsUntilExit();

} // namespace yelt::test
