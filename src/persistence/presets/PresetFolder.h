#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** The "Presets" tree of the data folder and the file work on it: names and
    paths from outside confined to the tree, atomic writes, copies under
    unique names and the recursive listing.

    Paths are judged after canonicalising (links resolved), so neither "..",
    an absolute path elsewhere nor a link pointing out of the tree reaches a
    file outside it. Owned by Presets; message thread.
*/
class PresetFolder
{
public:
    explicit PresetFolder (juce::File baseFolder);

    const juce::File& getBaseFolder() const noexcept { return base; }

    /** The folder at the relative path ("/" between levels; empty for the
        base) exists or was created. False for a path that leaves the tree. */
    bool ensureFolder (const juce::String& relativePath) const;

    /** True when the file, or the folder it would go in, lies inside the tree
        after canonicalising. */
    bool contains (const juce::File& file) const;

    /** A path from the page or a stored song, absolute or relative to the
        base, as the file it names; an error text for one that leaves the tree
        or carries control characters, "" with nothing when no file is there. */
    struct Resolved
    {
        std::optional<juce::File> file;
        juce::String error;
    };
    Resolved resolveExistingFile (const juce::String& path) const;

    /** One path level from outside: not empty, no "/" or "\\", not "." or
        "..", no control characters, at most 255 bytes. */
    static bool isSafeName (const juce::String& name);

    //==============================================================================
    /** Writes the text (line ends made CR LF) to a temporary file created
        exclusively beside the target, then renames it over the target. A
        failure's message says why ("disk full", "read-only", ...). */
    static juce::Result writeAtomically (const juce::File& target, const juce::String& text);

    /** Writes the text as folder/fileName, or as "name (2).ext" and so on when
        another file with other content holds the name; never replaces a
        file. The file written (or found holding the same text), or nothing. */
    static std::optional<juce::File> writeUnique (const juce::File& folder, const juce::String& fileName, const juce::String& text);

    /** True when name is fileName itself or a name writeUnique gives a copy of it ("name (2).ext" ...). */
    static bool isNumberedCopyName (const juce::String& name, const juce::String& fileName);

    /** The text with every line ending in CR LF. */
    static juce::String withCrLf (const juce::String& text);

    //==============================================================================
    enum class Walk { recursive, folderOnly };

    /** Appends a list entry for each file the filter accepts, below folder
        (whose path relative to the base is relativePath). A recursive walk
        enters no folder twice on one path (links), none outside the tree and
        none deeper than maxDepth, and stops at maxEntries. */
    void scan (const juce::File& folder, const juce::String& relativePath, Walk walk,
               const std::function<bool (const juce::File&)>& accept, juce::Array<juce::var>& entries) const;

    /** A preset list entry: name, filename, fullPath, relativePath, directory, lastModified. */
    static juce::var makeEntry (const juce::File& file, const juce::String& relativePath);

    static constexpr int maxDepth = 16;
    static constexpr int maxEntries = 10000;

private:
    /** The canonical path of an existing file or folder, empty when there is none. */
    static juce::String canonicalPath (const juce::File& file);
    bool isCanonicallyInside (const juce::String& canonical) const;
    void scanLevel (const juce::File& folder, const juce::String& relativePath, Walk walk, int depth,
                    juce::StringArray& walkPath, const std::function<bool (const juce::File&)>& accept,
                    juce::Array<juce::var>& entries) const;

    juce::File base;
};
