#include "common/SafeFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yelt
{

namespace
{
    // The longest file name the file systems take, in bytes.
    constexpr size_t maxNameBytes = 255;

    /** A hidden name beside the target, unique per call, so two threads saving the same name never
        share a temporary file. It holds the target's name, cut on a character boundary where that
        is needed to stay within the limit: a target name the file system takes always gets a
        temporary name it takes too.
    */
    juce::File temporaryFileFor (const juce::File& target)
    {
        const auto suffix = "." + juce::Uuid().toString() + ".tmp";
        const auto room = maxNameBytes - 1 - suffix.getNumBytesAsUTF8();
        auto name = target.getFileName();

        while (name.getNumBytesAsUTF8() > room)
            name = name.dropLastCharacters (1);

        return target.getSiblingFile ("." + name + suffix);
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Writes, syncs and closes; true only when every step succeeded and the file holds exactly the
        bytes given.
    */
    bool writeTemporary (const juce::File& temporary, const char* data, size_t numBytes, std::optional<int> exactMode)
    {
        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                (mode_t) exactMode.value_or (0666));

        if (fd < 0)
            return false;

        auto ok = (! exactMode.has_value() || ::fchmod (fd, (mode_t) *exactMode) == 0)
                  && writeAll (fd, data, numBytes)
                  && ::fsync (fd) == 0;

        struct stat written {};
        ok = ok && ::fstat (fd, &written) == 0 && (size_t) written.st_size == numBytes;

        return (::close (fd) == 0) && ok;
    }
}

bool SafeFileWriter::replaceWithData (const juce::File& target, const void* data, size_t numBytes, std::optional<int> exactMode)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    const auto temporary = temporaryFileFor (target);

    if (! writeTemporary (temporary, static_cast<const char*> (data), numBytes, exactMode)
        || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }

    return true;
}

bool SafeFileWriter::replaceWithData (const juce::File& target, const juce::MemoryBlock& data, std::optional<int> exactMode)
{
    return replaceWithData (target, data.getData(), data.getSize(), exactMode);
}

} // namespace yelt
