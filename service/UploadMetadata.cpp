#include "service/UploadMetadata.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <cmath>

UploadMetadata UploadMetadata::collect (AudioPluginAudioProcessor& processor, double transposeValue,
                                        const juce::String& username, const juce::String& accessToken)
{
    UploadMetadata metadata;
    metadata.key = juce::String ((juce::int64) std::llround (transposeValue));
    metadata.voice = processor.getVoiceChoice().voice;
    metadata.username = username;
    metadata.accessToken = accessToken;
    metadata.daw = AudioPluginAudioProcessor::getHostAndWrapperString();

    // The parameter state writes a number into the tree whenever the value changes; until then a
    // restored state's attribute text stays there as it was read.
    const auto stored = processor.parameterState.copyState()
                            .getChildWithProperty ("id", yelt::parameters::timingId)
                            .getProperty ("value");

    if (stored.isString())
        metadata.timing = stored.toString();
    else if (stored.isVoid())
        metadata.timing = (double) processor.parameterState.getRawParameterValue (yelt::parameters::timingId)->load();
    else
        metadata.timing = (double) stored;

    return metadata;
}

juce::String UploadMetadata::toJson() const
{
    juce::DynamicObject::Ptr members (new juce::DynamicObject());
    members->setProperty ("key", key);
    members->setProperty ("voice", voice);
    members->setProperty ("db", db);
    members->setProperty ("username", username);
    members->setProperty ("access_token", accessToken);
    members->setProperty ("plugin_version", pluginVersion);
    members->setProperty ("os", os);
    members->setProperty ("daw", daw);
    members->setProperty ("timing", timing);
    return juce::JSON::toString (juce::var (members.get()));
}
