#include "processor/PluginProcessor.h"

void AudioPluginAudioProcessor::doExperimentalAraShit()
{
    // Reading the host's timeline needs the ARA document controller, which this build does not
    // have yet: no host can bind the plug-in, so there is no selection to capture.
}
