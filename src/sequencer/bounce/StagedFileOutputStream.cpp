/*
 * Puts stdio buffering in front of a StagedFile and offers it as a JUCE stream. Bytes may wait in
 * the buffer until a flush or the destructor, so the stream has to be flushed or destroyed before
 * the staged file is published, and the staged file has to outlive it. Failures are handed to the
 * staged file, which then refuses to publish.
 */
#include "StagedFileOutputStream.h"

#include <cerrno>
#include <unistd.h>

namespace vurn::bounce
{
StagedFileOutputStream::StagedFileOutputStream (StagedFile& file, size_t bufferSize) : staged (file)
{
    if (! staged.isOpen())
        return;

    // A descriptor of its own, so closing the stream leaves the staged file
    // open and locked until it is published.
    const int fd = ::dup (staged.getDescriptor());
    if (fd >= 0)
        handle = ::fdopen (fd, "wb");
    if (handle == nullptr)
    {
        // Noted before the close below, which may change errno.
        staged.noteError (errno);
        if (fd >= 0)
            ::close (fd);
        return;
    }
    if (bufferSize > 0)
        std::setvbuf (handle, nullptr, _IOFBF, bufferSize);
}

StagedFileOutputStream::~StagedFileOutputStream()
{
    // Closing writes out what is still buffered, so a full disk may show only here.
    if (handle != nullptr && std::fclose (handle) != 0)
        staged.noteError (errno);
}

void StagedFileOutputStream::fail() noexcept
{
    failed = true;
    staged.noteError (errno);
}

void StagedFileOutputStream::flush()
{
    if (handle != nullptr && std::fflush (handle) != 0)
        fail();
}

juce::int64 StagedFileOutputStream::getPosition()
{
    return handle != nullptr ? (juce::int64) std::ftell (handle) : -1;
}

bool StagedFileOutputStream::setPosition (juce::int64 position)
{
    if (handle == nullptr || std::fseek (handle, (long) position, SEEK_SET) != 0)
    {
        fail();
        return false;
    }
    return true;
}

bool StagedFileOutputStream::write (const void* data, size_t numBytes)
{
    if (handle == nullptr || failed)
        return false;
    if (numBytes > 0 && std::fwrite (data, 1, numBytes, handle) != numBytes)
    {
        fail();
        return false;
    }
    return true;
}
} // namespace vurn::bounce
