/*
 * Wraps a C stdio handle as a JUCE stream. The constructor leaves the handle null when the open
 * fails, and the first failed write, seek or flush sets a flag that makes each later write return
 * false, so no bytes are added after a gap.
 */
#include "ExclusiveFileOutputStream.h"

namespace vurn::bounce
{
ExclusiveFileOutputStream::ExclusiveFileOutputStream (const juce::File& file, size_t bufferSize)
{
    // "x": the open fails when the file exists, in the same system call that creates it.
    handle = std::fopen (file.getFullPathName().toRawUTF8(), "wbx");
    if (handle != nullptr && bufferSize > 0)
        std::setvbuf (handle, nullptr, _IOFBF, bufferSize);
}

ExclusiveFileOutputStream::~ExclusiveFileOutputStream()
{
    if (handle != nullptr)
        std::fclose (handle);
}

void ExclusiveFileOutputStream::flush()
{
    if (handle != nullptr && std::fflush (handle) != 0)
        failed = true;
}

juce::int64 ExclusiveFileOutputStream::getPosition()
{
    return handle != nullptr ? (juce::int64) std::ftell (handle) : -1;
}

bool ExclusiveFileOutputStream::setPosition (juce::int64 position)
{
    // A seek writes out the buffered bytes first, so a full disk can show here as well as in
    // write.
    if (handle == nullptr || std::fseek (handle, (long) position, SEEK_SET) != 0)
    {
        failed = true;
        return false;
    }
    return true;
}

bool ExclusiveFileOutputStream::write (const void* data, size_t numBytes)
{
    if (handle == nullptr || failed)
        return false;
    if (numBytes > 0 && std::fwrite (data, 1, numBytes, handle) != numBytes)
    {
        failed = true;
        return false;
    }
    return true;
}
} // namespace vurn::bounce
