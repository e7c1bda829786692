/*
 * Runs the input through the upload reply's refusal and unreadable-result descriptions and through
 * the take conversion. The input's length picks the session rate. Any take that comes out must
 * hold only finite samples within the magnitude limit before a result image is made of it.
 */
#include "FuzzEntryPoints.h"
#include "FuzzEnvironment.h"

#include "service/UploadReply.h"

#include <cmath>

namespace yelt::fuzz
{

int uploadReply (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock body (data, size);

    upload::describeRefusedReply (400, "application/json", body);
    upload::describeRefusedReply (502, "text/html", body);
    upload::describeUnreadableResult (200, body);

    // Both rates: the service's own, where nothing is resampled, and a session's other than it.
    const auto sessionRate = size % 2 == 0 ? 48000.0 : upload::replySampleRate;

    if (auto take = upload::makePlayableTake (body, sessionRate, 0.25))
    {
        const auto* samples = take->samples.getReadPointer (0);

        for (int i = 0; i < take->samples.getNumSamples(); ++i)
            if (! (std::abs (samples[i]) <= upload::maxTakeMagnitude))
                fail ("a take to be installed holds a sample that is not finite or too loud");

        upload::makeResultImage (take->samples, sessionRate);
    }

    return 0;
}

} // namespace yelt::fuzz
