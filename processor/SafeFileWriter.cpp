/*
 * Replaces a file as a whole: the bytes go to a uniquely named hidden sibling, which is synced,
 * size-checked and then renamed over the target. On any failure the temporary is unlinked and the
 * target is left as it was.
 */
#include "processor/SafeFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yelt
{

namespace
{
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

            // write may store fewer bytes than asked, so the loop advances by what it wrote: 10
            // asked and 4 written leaves 6 to go.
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
        // O_EXCL fails if the name already exists, so no existing file is written through.
        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                (mode_t) exactMode.value_or (0666));

        if (fd < 0)
            return false;

        // fchmod sets the mode exactly, because the umask reduces the mode given to open.
        auto ok = (! exactMode.has_value() || ::fchmod (fd, (mode_t) *exactMode) == 0)
                  && writeAll (fd, data, numBytes)
                  && ::fsync (fd) == 0;

        struct stat written {};
        ok = ok && ::fstat (fd, &written) == 0 && (size_t) written.st_size == numBytes;

        // close always runs, so the descriptor is not leaked; a failed close also fails the write.
        return (::close (fd) == 0) && ok;
    }
}

bool SafeFileWriter::replaceWithData (const juce::File& target, const void* data, size_t numBytes, std::optional<int> exactMode)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    // Unique per call, so two threads saving the same name never share a temporary file.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");

    // rename within one folder swaps the target in one step.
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
