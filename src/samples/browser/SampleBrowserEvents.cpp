/*
 * Builds the juce::var payloads that the manager passes to the event sink. Every builder fills one
 * fresh object in the order the page reads its keys and returns it by reference count, so no state
 * is shared and no lock is needed. Strings go through one UTF-8 conversion, and folder listings
 * and search results share one file builder.
 */
#include "SampleBrowserEvents.h"

namespace SampleBrowserEvents
{
namespace
{
// The bytes are read as UTF-8 explicitly: the plain const char* constructor of juce::String
// expects ASCII and would garble a name with accents.
juce::String text (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// The Ptr owns the object while it is filled; the var made from get() on return takes its own
// reference, so the object outlives the Ptr.
juce::DynamicObject::Ptr object()
{
    return new juce::DynamicObject();
}

/** A file's path, name and extension, then its flag and size when the page lists a folder. */
juce::var fileObject (const vurn::SampleBrowserDB::FileRow& row, bool inFolderListing)
{
    auto file = object();
    file->setProperty ("path", text (row.path));
    file->setProperty ("name", text (row.name));
    file->setProperty ("ext", text (row.ext));
    if (inFolderListing)
    {
        file->setProperty ("isFavourite", row.isFavourite);
        // The cast keeps all 64 bits: a file of 3,000,000,000 bytes does not fit an int.
        file->setProperty ("sizeBytes", (juce::int64) row.sizeBytes);
    }
    file->setProperty ("durationMs", (juce::int64) row.durationMs);
    file->setProperty ("sampleRate", (int) row.sampleRate);
    return file.get();
}
} // namespace

juce::var makeFolderScanning (const std::string& path, const std::string& name)
{
    auto payload = object();
    payload->setProperty ("path", text (path));
    payload->setProperty ("name", text (name));
    return payload.get();
}

juce::var makeFolderContents (const std::string& path, const vurn::SampleBrowserDB::FolderContents& contents,
                              const char* indexState)
{
    juce::Array<juce::var> folders, files;
    for (const auto& row : contents.folders)
    {
        auto folder = object();
        folder->setProperty ("path", text (row.path));
        folder->setProperty ("name", text (row.name));
        folder->setProperty ("isFavourite", row.isFavourite);
        folders.add (folder.get());
    }
    for (const auto& row : contents.files)
        files.add (fileObject (row, true));

    auto payload = object();
    payload->setProperty ("path", text (path));
    payload->setProperty ("subfolders", folders);
    payload->setProperty ("files", files);
    // A null state leaves the key out altogether, as in every listing but a root listing with
    // something to report.
    if (indexState != nullptr)
        payload->setProperty ("index", juce::String (indexState));
    return payload.get();
}

juce::var makeFolderScanDone (const std::string& path, const std::string& error)
{
    auto payload = object();
    payload->setProperty ("path", text (path));
    // Success is the absence of the key, not an empty string under it.
    if (! error.empty())
        payload->setProperty ("error", text (error));
    return payload.get();
}

juce::var makeSearchResults (const std::string& query, const std::vector<vurn::SampleBrowserDB::FileRow>& rows)
{
    juce::Array<juce::var> files;
    for (const auto& row : rows)
        files.add (fileObject (row, false));

    auto payload = object();
    payload->setProperty ("query", text (query));
    payload->setProperty ("files", files);
    return payload.get();
}

juce::var makeFavouriteToggled (const std::string& path, bool isFolder, bool isFavourite, bool written)
{
    auto payload = object();
    payload->setProperty ("path", text (path));
    payload->setProperty ("kind", isFolder ? "folder" : "file");
    payload->setProperty ("isFavourite", isFavourite);
    // When this is false, isFavourite still holds the state before the attempt.
    payload->setProperty ("ok", written);
    return payload.get();
}

juce::var makeFavourites (const std::vector<vurn::SampleBrowserDB::FavouriteRow>& rows)
{
    juce::Array<juce::var> entries;
    for (const auto& row : rows)
    {
        auto entry = object();
        entry->setProperty ("path", text (row.path));
        // Any kind other than 1 is reported as a file.
        entry->setProperty ("kind", row.kind == 1 ? "folder" : "file");
        entries.add (entry.get());
    }

    auto payload = object();
    payload->setProperty ("entries", entries);
    return payload.get();
}
} // namespace SampleBrowserEvents
