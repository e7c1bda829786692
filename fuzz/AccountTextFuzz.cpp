#include "FuzzEntryPoints.h"
#include "FuzzEnvironment.h"

#include "editor/account/AccountFiles.h"
#include "service/AccountRequests.h"

namespace yelt::fuzz
{

int accountText (const std::uint8_t* data, std::size_t size)
{
    // As the request thread hands a reply over.
    const auto reply = juce::MemoryBlock (data, size).toString();

    parseLoginReply (reply);
    parseInfoReply (reply);
    parsePayLinkReply (reply);
    redactAccessTokens (reply);

    writeScratchFile (AccountFiles::appDataFile (AccountFiles::sessionFileName), data, size);
    writeScratchFile (AccountFiles::appDataFile (AccountFiles::preferencesFileName), data, size);

    AccountFiles::readSessionFile();
    AccountFiles::storedSizeId();

    // A size chosen over whatever the file held is the size read back: the preferences the
    // plug-in writes are always ones it reads.
    if (! AccountFiles::savePreference ("sizeID", 3))
        fail ("the preferences could not be saved");

    if (AccountFiles::storedSizeId() != 3)
        fail ("saved preferences do not read back");

    return 0;
}

} // namespace yelt::fuzz
