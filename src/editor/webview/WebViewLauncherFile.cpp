/*
 * Writes a program image to disk for execution and ties its lifetime to an object. create() does
 * all the work that can fail and hands over an owner only once the file is complete and closed;
 * the destructor removes both the file and its folder.
 */
#include "WebViewLauncherFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn
{
WebViewLauncherFile::WebViewLauncherFile (juce::File d, juce::File f)
    : folder (std::move (d)), file (std::move (f))
{
}

// The file goes first because rmdir removes only an empty folder.
WebViewLauncherFile::~WebViewLauncherFile()
{
    ::unlink (file.getFullPathName().toRawUTF8());
    ::rmdir (folder.getFullPathName().toRawUTF8());
}

std::unique_ptr<WebViewLauncherFile> WebViewLauncherFile::create (const void* data, size_t size, const juce::File& parentFolder)
{
    auto pattern = parentFolder.getChildFile ("quaro-webview-XXXXXX").getFullPathName().toStdString();

    // mkdtemp makes the folder with mode 0700 under a name nobody could
    // have prepared for us.
    if (::mkdtemp (pattern.data()) == nullptr)
        return nullptr;

    const juce::File folder (juce::String (juce::CharPointer_UTF8 (pattern.c_str())));
    const auto file = folder.getChildFile (fileName);
    const auto path = file.getFullPathName();

    const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    auto ok = fd >= 0;

    // A write may take fewer bytes than asked, so the loop advances by what was taken. An
    // interrupted call is retried, and a result of 0 counts as failure instead of looping forever.
    for (auto* bytes = static_cast<const char*> (data); ok && size > 0;)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        ok = written > 0;

        if (ok)
        {
            bytes += written;
            size -= (size_t) written;
        }
    }

    // The umask may have narrowed the mode given to open.
    ok = ok && ::fchmod (fd, S_IRWXU) == 0;

    // Closed even after a failure, and before the file is run: Linux refuses to execute a file
    // that is still open for writing.
    if (fd >= 0)
        ok = ::close (fd) == 0 && ok;

    if (! ok)
    {
        ::unlink (path.toRawUTF8());
        ::rmdir (folder.getFullPathName().toRawUTF8());
        return nullptr;
    }

    return std::unique_ptr<WebViewLauncherFile> (new WebViewLauncherFile (folder, file));
}
} // namespace vurn
