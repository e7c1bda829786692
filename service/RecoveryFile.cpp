#include "service/RecoveryFile.h"

#include "common/SafeFileWriter.h"

#include <mutex>

namespace yelt::upload
{

namespace
{
    juce::File existingOrNewFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            return folder;

        // A plain file of that name in the way is left alone, and nothing is written.
        if (folder.exists() || folder.createDirectory().failed() || ! folder.isDirectory())
            return {};

        return folder;
    }
}

juce::File writeRecoveryFile (const juce::MemoryBlock& body, juce::Time now)
{
    if (body.isEmpty())
        return {};

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto base = existingOrNewFolder (documents.getChildFile ("Yelt"));

    if (base == juce::File())
        return {};

    const auto folder = existingOrNewFolder (base.getChildFile ("Processed"));

    if (folder == juce::File())
        return {};

    // Choosing a free name and taking it must not interleave between two uploads that recover at
    // the same moment, or both would pick the same name.
    static std::mutex naming;
    const std::scoped_lock scoped (naming);

    const auto file = folder.getChildFile ("Yelt_Processed_Recovered_" + now.formatted ("%Y-%m-%d_%H-%M-%S") + ".wav")
                            .getNonexistentSibling();

    return SafeFileWriter::replaceWithData (file, body) ? file : juce::File();
}

} // namespace yelt::upload
