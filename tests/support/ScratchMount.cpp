/*
 * Mounts a small tmpfs over a folder and takes it away again with the object. The constructor
 * records what it achieved in two flags, and the destructor undoes just those steps. Filling
 * writes one file until the kernel reports that no space is left.
 */
#include "ScratchMount.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace quaro::test
{
ScratchMount::ScratchMount (const juce::File& where, size_t bytes, Access access) : folder (where)
{
    if (! folder.isDirectory())
        createdFolder = folder.createDirectory().wasOk();

    const auto options = "size=" + std::to_string (bytes) + ",mode=0777";
    const unsigned long flags = MS_NOSUID | MS_NODEV | (access == Access::readOnly ? MS_RDONLY : 0);
    mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", flags, options.c_str()) == 0;
}

ScratchMount::~ScratchMount()
{
    // Unmounting comes first, since a mount point cannot be removed. MNT_DETACH lets it succeed
    // even while a file in it is still open.
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    if (createdFolder)
        folder.deleteRecursively();
}

bool ScratchMount::fill()
{
    const auto path = folder.getChildFile ("filler").getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    const std::vector<char> block (4096, 'f');
    bool full = false;
    for (;;)
    {
        const auto n = ::write (fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        // An error other than ENOSPC ends the loop with full still false.
        if (n < (ssize_t) block.size())
        {
            full = n >= 0 || errno == ENOSPC;
            // A short write took the last bytes; the next one meets the full disk.
            if (n > 0 && ::write (fd, block.data(), block.size()) < 0)
                full = errno == ENOSPC;
            break;
        }
    }
    ::close (fd);
    return full;
}
} // namespace quaro::test
