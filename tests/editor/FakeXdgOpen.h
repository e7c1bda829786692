#pragma once

#include <juce_core/juce_core.h>

namespace yelt::test
{

/** An "xdg-open" first on PATH for the object's lifetime, which writes down how many arguments
    each call got and the first one: what the system browser launcher really starts.
*/
class FakeXdgOpen
{
public:
    FakeXdgOpen();
    ~FakeXdgOpen();

    /** Each call's "<count>\n<first argument>", in no particular order. */
    juce::StringArray calls() const;

private:
    juce::String previousPath;
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (FakeXdgOpen)
};

/** Child processes of this one, running or ended but not yet waited for, by command name. */
int childProcessesNamed (const juce::String& name);

} // namespace yelt::test
