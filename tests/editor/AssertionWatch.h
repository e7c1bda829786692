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

} // namespace yelt::test
