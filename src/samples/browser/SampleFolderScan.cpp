/*
 * Scans one folder in steps: the listing collects subfolders and audio files as plain values, then
 * two writers record them under the shared lock. The folder has to be written before its files,
 * because that step clears what is recorded below the folder, file rows included. Metadata is read
 * outside the transactions, so slow decoding does not hold up other users of the connection.
 */
#include "SampleFolderScan.h"

namespace
{
// Pairs an entry with what its reader told. The pointer refers into the list given to writeFiles,
// which has to stay unchanged while a batch is in use.
struct ScannedFile
{
    const SampleFolderScan::Entry* entry = nullptr;
    int64_t durationMs = 0;
    int32_t sampleRate = 0;
};

ScannedFile readMetadata (juce::AudioFormatManager& formats, const SampleFolderScan::Entry& entry)
{
    ScannedFile scanned { &entry };
    const auto file = juce::File (juce::String::fromUTF8 (entry.path.data(), (int) entry.path.size()));
    // A file for which no reader can be made keeps duration and rate 0 and is still recorded.
    if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
    {
        scanned.sampleRate = (int32_t) reader->sampleRate;
        // Guards the division against a rate of 0. Multiplying first keeps the fraction of a
        // second: 66150 samples at 44100 Hz give 66150000 / 44100 = 1500 ms.
        if (scanned.sampleRate > 0)
            scanned.durationMs = (int64_t) reader->lengthInSamples * 1000 / scanned.sampleRate;
    }
    return scanned;
}

/** Opens a transaction on an open connection; the caller holds the lock. */
bool begin (SampleBrowserState& state)
{
    return state.db.isOpen() && state.db.beginTransaction();
}

bool commit (SampleBrowserState& state)
{
    if (state.db.commitTransaction())
        return true;

    // A failed commit can leave the transaction open, and the next BEGIN on this connection would
    // then fail.
    state.db.rollbackTransaction();
    return false;
}
} // namespace

std::optional<SampleFolderScan::Listing> SampleFolderScan::listFolder (const std::string& folderPath,
                                                                       const StopTest& shouldStop)
{
    namespace fs = std::filesystem;
    Listing listing;
    std::error_code error;
    fs::directory_iterator it (fs::path (folderPath), error), end;
    if (error)
        return listing;

    for (; it != end; it.increment (error))
    {
        if (shouldStop())
            return std::nullopt;

        const auto& entry = *it;
        auto kind = entry.symlink_status (error).type();
        // A link, or an entry whose type could not be told, is judged by its target, so a link to
        // a folder is listed as a subfolder.
        if (error || kind == fs::file_type::none || kind == fs::file_type::unknown || kind == fs::file_type::symlink)
            kind = fs::status (entry.path(), error).type();
        if (error)
        {
            error.clear();
            continue;
        }

        const auto path = toGenericPath (entry.path());
        const auto name = entry.path().filename().string();
        if (kind == fs::file_type::directory)
        {
            listing.subfolders.push_back ({ path, name, {}, 0, 0 });
        }
        else if (kind == fs::file_type::regular)
        {
            const auto ext = lowerCaseExtension (entry.path());
            if (! isBrowsableAudioExtension (ext))
                continue;

            const auto size = fs::file_size (entry.path(), error);
            listing.files.push_back ({ path, name, ext, error ? 0 : (int64_t) size, getModificationTimeMs (entry.path()) });
            error.clear();
        }
    }

    // A failed step ends the iteration with the error set.
    if (error)
        listing.error = error.message();

    return listing;
}

bool SampleFolderScan::writeFolder (SampleBrowserState& state, const std::string& folderPath,
                                    const std::string& parentPath, const std::string& folderName,
                                    int64_t folderMtimeMs, const Listing& listing)
{
    const std::scoped_lock lock (state.mutex);
    if (! begin (state))
        return false;

    state.db.clearFolderSubtree (folderPath);
    // Subfolders start with time 0, the value the schema migration also writes to have folders
    // scanned again.
    for (const auto& subfolder : listing.subfolders)
        state.db.upsertFolder (subfolder.path, folderPath, subfolder.name, 0);
    // The time read before the listing: an entry added meanwhile leaves the folder out of date.
    state.db.upsertFolder (folderPath, parentPath, folderName, folderMtimeMs);
    return commit (state);
}

bool SampleFolderScan::writeFiles (SampleBrowserState& state, juce::AudioFormatManager& formats,
                                   const std::string& folderPath, const std::vector<Entry>& files,
                                   const StopTest& shouldStop)
{
    std::vector<ScannedFile> batch;
    batch.reserve (batchSize);

    // 250 files make batches starting at 0, 100 and 200, the last with 50 files; an empty list
    // returns true without a transaction.
    for (size_t first = 0; first < files.size(); first += batchSize)
    {
        batch.clear();
        for (auto i = first; i < std::min (files.size(), first + batchSize); ++i)
        {
            if (shouldStop())
                return false;
            batch.push_back (readMetadata (formats, files[i]));
        }

        const std::scoped_lock lock (state.mutex);
        // Asked again because the wait for the lock can be long. The lock is released at the end
        // of each pass, before the next batch is read.
        if (shouldStop() || ! begin (state))
            return false;

        for (const auto& file : batch)
            state.db.upsertFile (file.entry->path, folderPath, file.entry->name, file.entry->ext,
                                 file.entry->sizeBytes, file.entry->mtimeMs, file.durationMs, file.sampleRate);
        if (! commit (state))
            return false;
    }
    return true;
}

std::string SampleFolderScan::nameOf (const std::string& path)
{
    return std::filesystem::path (path).filename().string();
}
