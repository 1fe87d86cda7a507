/*
 * Creates a locked temporary beside the target, fills it, syncs it and then moves it to its real
 * name, or else removes it. The first error is kept and from then on blocks write, replace and
 * publishAsNew, so a file with a failed write can't be published. An empty temporary path tells
 * the destructor that there is nothing to remove. removeAbandoned is a separate clean-up that
 * walks folders for temporaries whose writer is gone.
 */
#include "StagedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn::bounce
{
namespace
{
constexpr const char* suffix = ".tmp";
constexpr int uuidDigits = 32;

bool isHexDigit (juce::juce_wchar c) noexcept
{
    // Lower case only, as juce::Uuid::toString writes its digits.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

/** Removes the file when it is an abandoned temporary: a regular file (not a
    link), older than the cut-off and not locked by its writer. */
bool removeIfAbandoned (const juce::File& file, juce::Time cutOff)
{
    const auto path = file.getFullPathName();
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from hanging on a named pipe that
    // happens to have a matching name.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;

    struct stat info {};
    bool removed = false;
    // The lock is tried last and without waiting: a writer still at work holds it, so its file
    // stays. st_mtime counts seconds and juce::Time milliseconds, hence the factor 1000.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
        && juce::Time ((juce::int64) info.st_mtime * 1000) <= cutOff
        && ::flock (fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink (path.toRawUTF8()) == 0;
    ::close (fd);
    return removed;
}

int sweep (const juce::File& folder, int depthLeft, juce::Time cutOff)
{
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto child = entry.getFile();
        if (child.isSymbolicLink())
            continue;
        if (entry.isDirectory())
        {
            if (depthLeft > 0)
                removed += sweep (child, depthLeft - 1, cutOff);
        }
        else if (StagedFile::isTemporaryName (child.getFileName()) && removeIfAbandoned (child, cutOff))
        {
            ++removed;
        }
    }
    return removed;
}
} // namespace

//==============================================================================
StagedFile::StagedFile (const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    // A clash of two random names is next to impossible; a few tries cover it.
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt)
    {
        temporary = folder.getChildFile ("." + target.getFileName() + "." + juce::Uuid().toString() + suffix);
        // The user's own file: the usual permissions under the umask.
        descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail the same way each time.
        if (descriptor < 0 && errno != EEXIST)
            break;
    }

    if (descriptor < 0)
    {
        noteError (errno);
        // Cleared so the destructor does not unlink a name that this object did not create.
        temporary = juce::File();
        return;
    }

    // Held until the file is published or removed: the sweep of another
    // process leaves a locked temporary alone.
    ::flock (descriptor, LOCK_EX | LOCK_NB);
}

StagedFile::~StagedFile()
{
    if (temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    close();
}

void StagedFile::close() noexcept
{
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
}

void StagedFile::noteError (int errorNumber) noexcept
{
    // 0 stands for no failure, so a failure that comes without a number is kept as EIO.
    if (error == 0)
        error = errorNumber != 0 ? errorNumber : EIO;
}

bool StagedFile::write (const void* data, size_t numBytes)
{
    if (! isOpen() || error != 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        const auto written = ::write (descriptor, bytes, numBytes);
        // A signal came before any byte was written, so the same write is repeated. A short write
        // moves on instead: with 60 of 100 bytes written, the next round offers 40 from offset 60.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            noteError (written < 0 ? errno : EIO);
            return false;
        }
        bytes += written;
        numBytes -= (size_t) written;
    }
    synced = false;
    return true;
}

bool StagedFile::flushToDisk()
{
    if (! isOpen() || error != 0)
        return false;
    // A full disk may show only here, when the file system allocates late.
    if (! synced && ::fsync (descriptor) != 0)
    {
        noteError (errno);
        return false;
    }
    // Spares publishAsNew a second fsync when it is tried again under another name; write clears
    // the flag.
    synced = true;
    return true;
}

bool StagedFile::replace (const juce::File& target)
{
    if (! flushToDisk())
        return false;
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        noteError (errno);
        return false;
    }
    temporary = juce::File();
    close();
    return true;
}

bool StagedFile::publishAsNew (const juce::File& target)
{
    if (! flushToDisk())
        return false;

    const auto from = temporary.getFullPathName();
    const auto to = target.getFullPathName();
    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) != 0)
    {
        const int failure = errno;
        // Not noted as an error, because a kept error would make flushToDisk refuse the next try
        // under another name.
        if (failure == EEXIST)
            return false;
        // A file system without the flag: a hard link is refused for a taken name as well.
        if (failure != EINVAL && failure != ENOSYS)
        {
            noteError (failure);
            return false;
        }
        if (::link (from.toRawUTF8(), to.toRawUTF8()) != 0)
        {
            if (errno != EEXIST)
                noteError (errno);
            return false;
        }
        ::unlink (from.toRawUTF8());
    }
    temporary = juce::File();
    close();
    return true;
}

//==============================================================================
bool StagedFile::isTemporaryName (const juce::String& fileName)
{
    // "." + at least one character + "." + 32 hex digits + ".tmp"
    const int length = fileName.length();
    // The shortest match, ".a." + 32 digits + ".tmp", has 39 characters: uuidStart is 39 - 4 - 32
    // = 3, and the dot before the digits is at index 2.
    const int uuidStart = length - (int) std::strlen (suffix) - uuidDigits;
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (suffix) || uuidStart < 3 || fileName[uuidStart - 1] != '.')
        return false;

    for (int i = uuidStart; i < uuidStart + uuidDigits; ++i)
        if (! isHexDigit (fileName[i]))
            return false;
    return true;
}

int StagedFile::removeAbandoned (const juce::File& folder, int maxDepth, juce::RelativeTime minimumAge)
{
    if (! folder.isDirectory())
        return 0;
    // With a minimum age of one hour at 10:00 the cut-off is 09:00: a file last changed at 09:00
    // may go, one changed at 09:30 stays.
    return sweep (folder, maxDepth, juce::Time::getCurrentTime() - minimumAge);
}
} // namespace vurn::bounce
