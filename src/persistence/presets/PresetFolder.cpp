#include "PresetFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace
{
bool hasControlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = *p; c < 0x20 || c == 0x7f)
            return true;

    return false;
}

/** Creates a new file beside the target that nobody else can have opened,
    holding the bytes; its path, or empty on failure. */
juce::String writeExclusiveTemporary (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = target.getParentDirectory();

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto temporary = folder.getChildFile ("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp")
                                   .getFullPathName();
        const int fd = ::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }

        const auto* data = static_cast<const char*> (bytes.getData());
        size_t written = 0;
        bool ok = true;

        while (ok && written < bytes.getSize())
        {
            const auto n = ::write (fd, data + written, bytes.getSize() - written);
            if (n > 0)
                written += (size_t) n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }

        ok = ::fsync (fd) == 0 && ok;
        ok = ::close (fd) == 0 && ok;

        if (ok)
            return temporary;

        ::unlink (temporary.toRawUTF8());
        return {};
    }

    return {};
}

juce::MemoryBlock utf8Bytes (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return { utf8, text.getNumBytesAsUTF8() };
}

bool holdsBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (! file.existsAsFile() || file.getSize() != (juce::int64) bytes.getSize())
        return false;

    juce::MemoryBlock existing;
    return file.loadFileAsData (existing) && existing == bytes;
}

juce::File numberedSibling (const juce::File& folder, const juce::String& fileName, int number)
{
    if (number <= 1)
        return folder.getChildFile (fileName);

    const auto plain = folder.getChildFile (fileName);
    return folder.getChildFile (plain.getFileNameWithoutExtension() + " (" + juce::String (number) + ")"
                                + plain.getFileExtension());
}
} // namespace

//==============================================================================
PresetFolder::PresetFolder (juce::File baseFolder) : base (std::move (baseFolder)) {}

juce::String PresetFolder::canonicalPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::String::fromUTF8 (resolved);
}

bool PresetFolder::isCanonicallyInside (const juce::String& canonical) const
{
    const auto root = canonicalPath (base);
    return root.isNotEmpty() && canonical.isNotEmpty()
        && (canonical == root || canonical.startsWith (root + "/"));
}

bool PresetFolder::contains (const juce::File& file) const
{
    // A file not yet written is judged by the folder it would go in.
    const auto canonical = file.exists() ? canonicalPath (file) : canonicalPath (file.getParentDirectory());
    return isCanonicallyInside (canonical);
}

bool PresetFolder::isSafeName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
        && ! hasControlCharacters (name) && name.getNumBytesAsUTF8() <= 255;
}

bool PresetFolder::ensureFolder (const juce::String& relativePath) const
{
    if (hasControlCharacters (relativePath))
        return false;

    if (! base.isDirectory() && ! base.createDirectory().wasOk())
        return false;

    // Level by level, each checked before anything is made in it, so a
    // level that links out of the tree gets nothing created below it.
    auto folder = base;
    for (const auto& level : juce::StringArray::fromTokens (relativePath, "/", ""))
    {
        if (level.isEmpty())
            continue;
        if (! isSafeName (level))
            return false;

        folder = folder.getChildFile (level);
        if (! folder.exists() && ! folder.createDirectory().wasOk())
            return false;
        if (! isCanonicallyInside (canonicalPath (folder)))
            return false;
    }

    return true;
}

PresetFolder::Resolved PresetFolder::resolveExistingFile (const juce::String& path) const
{
    if (hasControlCharacters (path))
        return { std::nullopt, "Error: Preset path contains control characters" };

    for (const auto& level : juce::StringArray::fromTokens (path, "/\\", ""))
        if (level == "..")
            return { std::nullopt, "Error: Preset path must not contain \"..\"" };

    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : base.getChildFile (path);

    if (! file.isAChildOf (base))
        return { std::nullopt, "Error: Preset path is outside the preset folder" };

    if (! file.existsAsFile())
        return {};

    if (! isCanonicallyInside (canonicalPath (file)))
        return { std::nullopt, "Error: Preset path is outside the preset folder" };

    return { file, {} };
}

//==============================================================================
juce::String PresetFolder::withCrLf (const juce::String& text)
{
    // One pass: String::replace copies the whole text at each line it changes,
    // which makes a song's thousands of lines cost seconds.
    std::string result;
    result.reserve (text.getNumBytesAsUTF8() * 2);

    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '\r' || *p == '\n')
        {
            result += "\r\n";
            if (p[0] == '\r' && p[1] == '\n')
                ++p;
        }
        else
        {
            result += *p;
        }
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

bool PresetFolder::writeAtomically (const juce::File& target, const juce::String& text)
{
    const auto temporary = writeExclusiveTemporary (target, utf8Bytes (withCrLf (text)));
    if (temporary.isEmpty())
        return false;

    // A rename replaces a link at the target by the file, never writes through it.
    if (::rename (temporary.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (temporary.toRawUTF8());
    return false;
}

std::optional<juce::File> PresetFolder::writeUnique (const juce::File& folder, const juce::String& fileName,
                                                     const juce::String& text)
{
    const auto bytes = utf8Bytes (withCrLf (text));
    const auto temporary = writeExclusiveTemporary (folder.getChildFile (fileName), bytes);
    if (temporary.isEmpty())
        return std::nullopt;

    std::optional<juce::File> written;

    for (int number = 1; number <= 999 && ! written; ++number)
    {
        const auto candidate = numberedSibling (folder, fileName, number);

        if (holdsBytes (candidate, bytes))
            written = candidate;
        // A hard link fails where the name is taken, so no file is replaced
        // even when one appears between the test and the link.
        else if (::link (temporary.toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0)
            written = candidate;
        else if (errno != EEXIST)
            break;
    }

    ::unlink (temporary.toRawUTF8());
    return written;
}

//==============================================================================
juce::var PresetFolder::makeEntry (const juce::File& file, const juce::String& relativePath)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("name", file.getFileNameWithoutExtension());
    entry->setProperty ("filename", file.getFileName());
    entry->setProperty ("fullPath", file.getFullPathName());
    entry->setProperty ("relativePath", relativePath);
    entry->setProperty ("directory", relativePath);
    entry->setProperty ("lastModified", (file.getLastModificationTime().toMilliseconds() / 1000) * 1000);
    return juce::var (entry);
}

void PresetFolder::scan (const juce::File& folder, const juce::String& relativePath, Walk walk,
                         const std::function<bool (const juce::File&)>& accept, juce::Array<juce::var>& entries) const
{
    juce::StringArray walkPath;
    scanLevel (folder, relativePath, walk, 0, walkPath, accept, entries);
}

void PresetFolder::scanLevel (const juce::File& folder, const juce::String& relativePath, Walk walk, int depth,
                              juce::StringArray& walkPath, const std::function<bool (const juce::File&)>& accept,
                              juce::Array<juce::var>& entries) const
{
    const auto canonical = canonicalPath (folder);
    if (! folder.isDirectory() || depth > maxDepth || ! isCanonicallyInside (canonical) || walkPath.contains (canonical))
        return;

    walkPath.add (canonical);

    for (const auto& item : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (entries.size() >= maxEntries)
            break;

        const auto child = item.getFile();

        if (item.isDirectory())
        {
            if (walk == Walk::recursive)
                scanLevel (child, relativePath.isEmpty() ? child.getFileName() : relativePath + "/" + child.getFileName(),
                           walk, depth + 1, walkPath, accept, entries);
        }
        else if (accept (child))
        {
            entries.add (makeEntry (child, relativePath));
        }
    }

    walkPath.removeString (canonical);
}
