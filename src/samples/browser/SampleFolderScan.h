#pragma once

#include "SampleBrowserState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

/** The steps that both the on-demand scan and the background scanner take on
    one folder: list its direct entries, record the folder and its subfolders,
    then read and record its audio files in batches.

    Runs on the calling worker thread. Listing and metadata reads happen without
    the state's lock; each write takes it for one transaction. Every step checks
    the stop test before each entry and each file, so a stop is honoured within
    one entry or one file reader, never a whole batch. Nothing here throws:
    file-system failures are answered as values.
*/
struct SampleFolderScan
{
    static constexpr size_t batchSize = 100;

    struct Entry
    {
        std::string path, name, ext;
        int64_t sizeBytes = 0;
        int64_t mtimeMs = 0;
    };

    struct Listing
    {
        std::vector<Entry> subfolders, files;
        /** Set when stepping through the folder failed part-way. */
        std::string error;
    };

    using StopTest = std::function<bool()>;

    /** The folder's subfolders and audio files in the order the file system gives
        them; nothing when the stop test said so. A folder that cannot be opened
        lists as empty. */
    static std::optional<Listing> listFolder (const std::string& folderPath, const StopTest& shouldStop);

    /** Replaces everything recorded below the folder with the listed subfolders
        and rewrites the folder's own row. False when no transaction could be made. */
    static bool writeFolder (SampleBrowserState& state, const std::string& folderPath, const std::string& parentPath,
                             const std::string& folderName, int64_t folderMtimeMs, const Listing& listing);

    /** Reads each file's length and rate and records the files, one transaction
        per batch. False when stopped or when a transaction failed; batches written
        before stay. */
    static bool writeFiles (SampleBrowserState& state, juce::AudioFormatManager& formats,
                            const std::string& folderPath, const std::vector<Entry>& files, const StopTest& shouldStop);

    /** The last component of a path as the browser names folders. */
    static std::string nameOf (const std::string& path);
};
