#include "support/TestSupport.h"

#include "processor/Parameters.h"

using namespace yelt::test;

TEST (ProcessorIdentity, NameAndPrograms)
{
    AudioPluginAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Yelt");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
}
