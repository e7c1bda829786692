#include "support/ExitWatch.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace yelt::test
{
namespace
{
    class ExitWatch final : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            std::cerr << message << std::endl;

            if (! message.startsWith ("JUCE Assertion failure"))
                return;

            std::cerr << "FAILED: a JUCE assertion after the last test (at shutdown or exit; from the leak "
                         "detector it means objects of a class outlived the run)" << std::endl;
            std::fflush (stdout);
            // Exit handlers may be running already: end here, with the status ctest reads.
            std::_Exit (1);
        }
    };
}

void failOnAssertionsUntilExit()
{
    // Never deleted: it must still be there when the last static destructor logs.
    static auto* const watch = new ExitWatch();
    juce::Logger::setCurrentLogger (watch);
}

} // namespace yelt::test
