/*
 * Confines preset reading and writing to one base folder and lists what is in it. Paths are judged
 * twice, by their spelling and by what realpath() makes of them, so a link leading out of the tree
 * is caught as well. Text is turned to CRLF line ends and handed to a StagedFile, which then
 * replaces the target or is published under a free numbered name. Scanning applies the same
 * canonical test to each folder it enters and appends one entry object per accepted file.
 */
#include "PresetFolder.h"

#include "../../sequencer/bounce/FileFailureReason.h"
#include "../../sequencer/bounce/StagedFile.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace
{
bool hasControlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = *p; c < 0x20 || c == 0x7f)
            return true;

    return false;
}

// Copies the bytes without the string's terminating zero, so none ends up in the file.
juce::MemoryBlock utf8Bytes (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return { utf8, text.getNumBytesAsUTF8() };
}

// Comparing sizes first spares loading a file that cannot match.
bool holdsBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (! file.existsAsFile() || file.getSize() != (juce::int64) bytes.getSize())
        return false;

    juce::MemoryBlock existing;
    return file.loadFileAsData (existing) && existing == bytes;
}

constexpr int maxCopyNumber = 999;

// Number 1 is the plain name. From 2 on the number goes before the last extension: "Pad.xml"
// becomes "Pad (2).xml".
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

// Resolves links and dots to the real path. The file must exist: otherwise realpath() fails and
// the result is empty, which isCanonicallyInside() counts as outside.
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
    // The slash is needed: without it "/a/presets2" would pass as inside "/a/presets". Resolving
    // base too lets the base folder itself be a link.
    return root.isNotEmpty() && canonical.isNotEmpty()
        && (canonical == root || canonical.startsWith (root + "/"));
}

bool PresetFolder::contains (const juce::File& file) const
{
    // A file not yet written is judged by the folder it would go in.
    const auto canonical = file.exists() ? canonicalPath (file) : canonicalPath (file.getParentDirectory());
    return isCanonicallyInside (canonical);
}

// Accepts a single path level, never a path. The limit counts UTF-8 bytes, not characters, so 128
// two-byte letters make 256 and are refused.
bool PresetFolder::isSafeName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
        && ! hasControlCharacters (name) && name.getNumBytesAsUTF8() <= 255;
}

// An empty relative path just makes sure of the base folder. On failure, levels already made stay
// behind.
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
        // Doubled, leading or trailing slashes give empty tokens, so "a//b" means the same as
        // "a/b".
        if (level.isEmpty())
            continue;
        if (! isSafeName (level))
            return false;

        folder = folder.getChildFile (level);
        if (! folder.exists() && ! folder.createDirectory().wasOk())
            return false;
        // Tested for existing levels too, since one of those may be a link. It has to follow
        // creation, as a missing folder has no canonical path.
        if (! isCanonicallyInside (canonicalPath (folder)))
            return false;
    }

    return true;
}

// Has three outcomes: the file, an error message for a path that is not allowed, or neither when
// the path is acceptable but no file is there.
PresetFolder::Resolved PresetFolder::resolveExistingFile (const juce::String& path) const
{
    if (hasControlCharacters (path))
        return { std::nullopt, "Error: Preset path contains control characters" };

    // Only a whole level of ".." is refused, so a name like "a..b" passes. Both slash kinds
    // separate levels here.
    for (const auto& level : juce::StringArray::fromTokens (path, "/\\", ""))
        if (level == "..")
            return { std::nullopt, "Error: Preset path must not contain \"..\"" };

    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : base.getChildFile (path);

    // Judges the spelling alone and comes before the existence test, so a path elsewhere gets the
    // same error whether or not a file is there.
    if (! file.isAChildOf (base))
        return { std::nullopt, "Error: Preset path is outside the preset folder" };

    if (! file.existsAsFile())
        return {};

    // Catches a path that is spelled inside the base but reaches outside through a link. It needs
    // an existing file, hence its place after that test.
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
    // The worst case is text made only of single line breaks, where each byte becomes two.
    result.reserve (text.getNumBytesAsUTF8() * 2);

    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Working on bytes is sound because no byte of a multi-byte UTF-8 character equals CR or
        // LF. An existing pair is consumed as one break, so "a\r\n\nb" gets two breaks, not three.
        // Looking at p[1] is at worst reading the terminating zero.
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

juce::Result PresetFolder::writeAtomically (const juce::File& target, const juce::String& text)
{
    const auto bytes = utf8Bytes (withCrLf (text));
    vurn::bounce::StagedFile staged (target);
    // A rename replaces a link at the target by the file, never writes through it.
    if (staged.write (bytes.getData(), bytes.getSize()) && staged.replace (target))
        return juce::Result::ok();
    return juce::Result::fail (vurn::bounce::fileFailureReason (staged.getError()));
}

// Tries the names writeUnique() could give, so the two cannot disagree. For "Pad.xml" the plain
// name and "Pad (2).xml" match, but "Pad (1).xml" and "Pad (1000).xml" do not. The root folder
// only serves to build names; the disk is not consulted.
bool PresetFolder::isNumberedCopyName (const juce::String& name, const juce::String& fileName)
{
    const juce::File folder ("/");
    for (int number = 1; number <= maxCopyNumber; ++number)
        if (numberedSibling (folder, fileName, number).getFileName() == name)
            return true;
    return false;
}

std::optional<juce::File> PresetFolder::writeUnique (const juce::File& folder, const juce::String& fileName,
                                                     const juce::String& text)
{
    // Converted before the loop, so candidates are compared with exactly the bytes that would be
    // written.
    const auto bytes = utf8Bytes (withCrLf (text));
    vurn::bounce::StagedFile staged (folder.getChildFile (fileName));
    if (! staged.write (bytes.getData(), bytes.getSize()))
        return std::nullopt;

    for (int number = 1; number <= maxCopyNumber; ++number)
    {
        const auto candidate = numberedSibling (folder, fileName, number);

        // Saving the same content again returns the file already holding it instead of adding
        // another copy. If "Pad.xml" differs and "Pad (2).xml" matches, the second is returned.
        if (holdsBytes (candidate, bytes))
            return candidate;
        // Published only under a free name, so no file is replaced even when
        // one appears between the test and the rename.
        if (staged.publishAsNew (candidate))
            return candidate;
        // A refusal without an error code moves on to the next number. With one, further names are
        // not tried.
        if (staged.getError() != 0)
            break;
    }
    return std::nullopt;
}

//==============================================================================
juce::var PresetFolder::makeEntry (const juce::File& file, const juce::String& relativePath)
{
    // The object is reference counted, and the var returned at the end takes it over.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("name", file.getFileNameWithoutExtension());
    entry->setProperty ("filename", file.getFileName());
    entry->setProperty ("fullPath", file.getFullPathName());
    // Both properties hold the containing folder's path relative to the scan, without the file
    // name; it is empty at the top level.
    entry->setProperty ("relativePath", relativePath);
    entry->setProperty ("directory", relativePath);
    // Milliseconds cut down to whole seconds: 12345 becomes 12000.
    entry->setProperty ("lastModified", (file.getLastModificationTime().toMilliseconds() / 1000) * 1000);
    return juce::var (entry);
}

// Appends to entries without clearing it, so what the caller already put there counts towards
// maxEntries.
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
    // walkPath holds the canonical folders from the scan's start down to the parent of this one. A
    // link back to any of them is skipped, which stops a cycle at its first repeat rather than at
    // maxDepth.
    if (! folder.isDirectory() || depth > maxDepth || ! isCanonicallyInside (canonical) || walkPath.contains (canonical))
        return;

    walkPath.add (canonical);

    for (const auto& item : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        // Leaves the loop rather than the method, so the removal below still runs. Callers further
        // up stop the same way at their next item.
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

    // Taken off again on the way out, so only ancestors block a folder: one reached through two
    // separate branches is listed under both.
    walkPath.removeString (canonical);
}
