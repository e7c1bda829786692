#include "processor/SafeFileWriter.h"

namespace yelt
{

namespace
{
    juce::File makeTemporarySibling (const juce::File& target)
    {
        // Unique per call, so two threads saving the same name never share a temporary file.
        return target.getSiblingFile ("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
    }
}

bool SafeFileWriter::write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContents)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    const auto temporary = makeTemporarySibling (target);
    bool complete = false;
    juce::int64 bytesWritten = 0;

    {
        juce::FileOutputStream stream (temporary);

        if (stream.failedToOpen())
            return false;

        complete = writeContents (stream);
        stream.flush(); // reaches the disk before the rename makes it the file of record
        complete = complete && stream.getStatus().wasOk();
        bytesWritten = stream.getPosition();
    }

    complete = complete && temporary.getSize() == bytesWritten;

    if (! complete || ! temporary.replaceFileIn (target))
    {
        temporary.deleteFile();
        return false;
    }

    return true;
}

bool SafeFileWriter::replaceWithData (const juce::File& target, const void* data, size_t numBytes)
{
    return write (target, [data, numBytes] (juce::OutputStream& stream)
    {
        return numBytes == 0 || stream.write (data, numBytes);
    });
}

bool SafeFileWriter::replaceWithData (const juce::File& target, const juce::MemoryBlock& data)
{
    return replaceWithData (target, data.getData(), data.getSize());
}

} // namespace yelt
