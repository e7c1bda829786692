#include "editor/account/AccountFiles.h"

#include "common/SafeFileWriter.h"
#include "common/TextChecks.h"
#include "service/AccountRequests.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int privateFolderMode = 0700;
    constexpr int privateFileMode = 0600;
    constexpr int ordinaryFileMode = 0644;
    constexpr char unitSeparator = '\x1f';

    bool replaceWithText (const juce::File& file, const juce::String& text, int mode)
    {
        return yelt::SafeFileWriter::replaceWithData (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), mode);
    }

    /** Creates the folder with `mode` (any missing parents with the usual bits) when nothing exists
        at its path. True when a folder is there afterwards.
    */
    bool createPrivateFolder (const juce::File& folder, int mode)
    {
        if (folder == juce::File())
            return false;

        if (! folder.exists())
        {
            const auto parent = folder.getParentDirectory();

            if (! parent.exists())
                parent.createDirectory();

            ::mkdir (folder.getFullPathName().toRawUTF8(), (mode_t) mode);
        }

        return folder.isDirectory();
    }

    /** JSON arrays count as objects to juce::var; only a real object holds preferences. */
    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    /** The file's bytes when it is a regular file of at most maxFileSize bytes, else nothing.

        Opened without blocking, so a FIFO at the path cannot hold up the window, and checked on
        the opened descriptor, so nothing swapped in after a check slips past. The bound is kept
        while reading, whatever size the file reports: a character device (a link to /dev/zero)
        reports none and never ends.
    */
    std::optional<juce::MemoryBlock> readBoundedRegularFile (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (fd < 0)
            return std::nullopt;

        const juce::ScopeGuard closeOnReturn { [fd] { ::close (fd); } };

        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            return std::nullopt;

        juce::MemoryBlock bytes;
        char chunk[8192];

        for (;;)
        {
            const auto numRead = ::read (fd, chunk, sizeof (chunk));

            if (numRead < 0 && errno == EINTR)
                continue;

            if (numRead < 0)
                return std::nullopt;

            if (numRead == 0)
                return bytes;

            if ((juce::int64) bytes.getSize() + numRead > AccountFiles::maxFileSize)
                return std::nullopt;

            bytes.append (chunk, (size_t) numRead);
        }
    }

    /** The file's text, which the plug-in always writes as UTF-8 (a byte-order mark is dropped).
        Anything else is a damaged file.
    */
    std::optional<juce::String> readAccountFileText (const juce::File& file)
    {
        const auto bytes = readBoundedRegularFile (file);

        if (! bytes.has_value() || ! yelt::isStrictUtf8 (bytes->getData(), bytes->getSize()))
            return std::nullopt;

        juce::MemoryInputStream stream (*bytes, false);
        return stream.readEntireStreamAsString();
    }
}

juce::File AccountFiles::appDataFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    // XDG says a relative XDG_CONFIG_HOME is invalid and must be ignored.
    const auto base = juce::File::isAbsolutePath (configHome)
                          ? juce::File (configHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    return base.getChildFile ("Yelt");
}

juce::File AccountFiles::appDataFile (const juce::String& fileName)
{
    return appDataFolder().getChildFile (fileName);
}

juce::String AccountFiles::withCrLfLineEnds (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    juce::juce_wchar previous = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '\n' && previous != '\r')
            result << '\r';

        result << juce::String::charToString (c);
        previous = c;
    }

    return result;
}

//==============================================================================
SavedSession AccountFiles::readSessionFile()
{
    const auto folder = appDataFolder();

    if (folder.getFullPathName().isEmpty() || ! folder.exists())
        return {};

    const auto text = readAccountFileText (folder.getChildFile (sessionFileName));

    if (! text.has_value())
        return {};

    // The text stops at its first NUL, as the UTF-8 bytes of a juce::String do.
    const auto pieces = splitString (text->toStdString(), std::string (1, unitSeparator));

    if (pieces.size() != 2)
        return {};

    return { juce::String::fromUTF8 (pieces[1].data(), (int) pieces[1].size()),
             juce::String::fromUTF8 (pieces[0].data(), (int) pieces[0].size()) };
}

bool AccountFiles::writeSessionFile (const juce::String& username, const juce::String& accessToken)
{
    const auto folder = appDataFolder();

    if (! createPrivateFolder (folder, privateFolderMode))
        return false;

    const auto text = username + juce::String::charToString ((juce::juce_wchar) unitSeparator) + accessToken;
    return replaceWithText (folder.getChildFile (sessionFileName), withCrLfLineEnds (text), privateFileMode);
}

//==============================================================================
juce::var AccountFiles::readPreferences()
{
    const auto file = appDataFile (preferencesFileName);

    if (file.getFullPathName().isEmpty())
        return {};

    const auto text = readAccountFileText (file);

    if (! text.has_value())
        return {};

    const auto parsed = yelt::parseCheckedJson (*text);
    return isJsonObject (parsed) ? parsed : juce::var();
}

bool AccountFiles::writePreferences (const juce::var& preferences)
{
    const auto folder = appDataFolder();

    if (! createPrivateFolder (folder, privateFolderMode))
        return false;

    return replaceWithText (folder.getChildFile (preferencesFileName),
                            withCrLfLineEnds (juce::JSON::toString (preferences)), ordinaryFileMode);
}

bool AccountFiles::savePreference (const juce::String& key, const juce::var& value)
{
    auto preferences = readPreferences();

    if (! isJsonObject (preferences))
        preferences = juce::var (new juce::DynamicObject());

    preferences.getDynamicObject()->setProperty (juce::Identifier (key), value);
    return writePreferences (preferences);
}

int AccountFiles::storedSizeId()
{
    return readStoredSize().id;
}

AccountFiles::StoredSize AccountFiles::readStoredSize()
{
    const auto preferences = readPreferences();

    if (! isJsonObject (preferences) || ! preferences.getDynamicObject()->hasProperty ("sizeID"))
        return { 2, false };

    const auto stored = preferences.getProperty ("sizeID", 2);

    // var::toInt casts a double without a range check: 1e300 would be undefined behaviour.
    const auto id = ! stored.isDouble() ? (int) stored
                  : std::abs ((double) stored) < 8.0 ? (int) (double) stored
                  : 0;

    if (juce::isPositiveAndBelow (id - 1, 4))
        return { id, false };

    return { 2, true };
}
