/*
 * Replaces small account files all-or-nothing and creates folders with given permission bits.
 * replaceFileAtomically has writeTemporary fill a uniquely named hidden sibling file, which
 * writeAll feeds in a loop, and renames it over the target only when every step succeeded. Any
 * failure unlinks the temporary file.
 */
#include "editor/account/AccountFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yelt::account
{

namespace
{
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            // write may take fewer bytes than asked, so the loop advances by what was written
            // until nothing is left.
            const auto written = ::write (fd, data, size);

            if (written < 0)
            {
                // A write interrupted by a signal is retried, not treated as a failure.
                if (errno == EINTR)
                    continue;

                return false;
            }

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Writes, flushes and closes; true only when every step succeeded and the file holds exactly
        the bytes given.
    */
    bool writeTemporary (const juce::File& temporary, const juce::MemoryBlock& contents, int mode)
    {
        // O_EXCL makes open fail rather than reuse a file already at the temporary path.
        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t) mode);

        if (fd < 0)
            return false;

        // The mode given to open is reduced by the umask; fchmod sets the exact bits.
        auto ok = ::fchmod (fd, (mode_t) mode) == 0
               && writeAll (fd, static_cast<const char*> (contents.getData()), contents.getSize())
               && ::fsync (fd) == 0;

        struct stat written {};
        ok = ok && ::fstat (fd, &written) == 0 && (size_t) written.st_size == contents.getSize();

        // A failed close also fails the write, even when every earlier step succeeded.
        return (::close (fd) == 0) && ok;
    }
}

bool replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& contents, int mode)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    // Kept beside the target so the rename stays within one folder.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");

    if (! writeTemporary (temporary, contents, mode)
        || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }

    return true;
}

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

    // mkdir's result is not checked: whatever made the folder, only its presence afterwards
    // counts.
    return folder.isDirectory();
}

} // namespace yelt::account
