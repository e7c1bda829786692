/*
 * Gathers one submit's settings and writes them as a JSON object: make fills the key, voice,
 * username, access token, daw and timing from its caller, leaving db, pluginVersion and os at
 * their defaults, and toJson sets all nine members on one object in turn.
 */
#include "service/UploadMetadata.h"

#include <cmath>

UploadMetadata UploadMetadata::make (const juce::String& voice, double transposeValue, const juce::var& timing,
                                     const juce::String& username, const juce::String& accessToken,
                                     const juce::String& daw)
{
    UploadMetadata metadata;
    // llround rounds half away from zero: a transpose of -2.5 becomes "-3", 2.5 becomes "3" and
    // 2.4 becomes "2".
    metadata.key = juce::String ((juce::int64) std::llround (transposeValue));
    metadata.voice = voice;
    metadata.username = username;
    metadata.accessToken = accessToken;
    metadata.daw = daw;
    metadata.timing = timing;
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
    // The var holds a reference to the object, keeping it alive while JSON::toString writes it.
    return juce::JSON::toString (juce::var (members.get()));
}
