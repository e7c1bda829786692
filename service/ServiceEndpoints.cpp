/*
 * Returns the compiled-in addresses, except that the two base URLs yield to the overrides set by
 * overrideServiceBaseUrlsForTesting; one spin lock guards both override strings for the writer and
 * every reader.
 */
#include "service/ServiceEndpoints.h"

namespace
{
    // Writer: overrideServiceBaseUrlsForTesting, any thread, under overrideLock. Readers: any
    // thread, under overrideLock.
    juce::SpinLock overrideLock;
    juce::String serviceOverride, websiteOverride;

    // Copies the override out under the lock, so a reader never sees a string mid-assignment; an
    // empty override falls back to the compiled-in text.
    juce::String pick (const juce::String& overridden, const char* compiledIn)
    {
        const juce::SpinLock::ScopedLockType lock (overrideLock);
        return overridden.isNotEmpty() ? overridden : juce::String (compiledIn);
    }
}

juce::String serviceBaseUrl() { return pick (serviceOverride, YELT_SERVICE_BASE_URL); }
juce::String websiteBaseUrl() { return pick (websiteOverride, YELT_WEBSITE_BASE_URL); }

juce::String makerProfileOnX()         { return YELT_MAKER_X_URL; }
juce::String makerProfileOnInstagram() { return YELT_MAKER_INSTAGRAM_URL; }

namespace yelt
{
    void overrideServiceBaseUrlsForTesting (const juce::String& service, const juce::String& website)
    {
        const juce::SpinLock::ScopedLockType lock (overrideLock);
        serviceOverride = service;
        websiteOverride = website;
    }
}
