#pragma once

#include <juce_core/juce_core.h>

/** Base addresses of the processing service's API and of the web site, without trailing slash.
    Both are compiled in (CMake's YELT_SERVICE_BASE_URL and YELT_WEBSITE_BASE_URL); the build refuses
    plain http anywhere but on loopback.
*/
juce::String serviceBaseUrl();
juce::String websiteBaseUrl();

/** The maker's profile pages on X and Instagram (https, compiled in beside the base URLs). */
juce::String makerProfileOnX();
juce::String makerProfileOnInstagram();

namespace yelt
{
    /** Test hook: points this process at another local service (for example one on a free port).
        Empty strings restore the compiled-in values.
    */
    void overrideServiceBaseUrlsForTesting (const juce::String& service, const juce::String& website);
}
