#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vurn
{
/** One connection to the sample database: folders, audio files, favourites,
    user folders and the full-text index over normalised file names.

    Owned by whoever opened it. It has no lock of its own: one thread at a time
    per object (the browser guards its shared connection with a mutex; the
    search and backfill connections belong to one thread each). Several objects
    may be open on one file side by side (write-ahead log, 5 s busy timeout).
    Nothing here throws or logs on a database error: failures answer false, 0
    or empty, and lastError() says why. Every value is bound as text, never
    pasted into SQL.
*/
class SampleBrowserDB
{
public:
    struct FolderRow
    {
        std::string path, name;
        bool isFavourite = false;
        bool operator== (const FolderRow&) const = default;
    };

    struct FileRow
    {
        std::string path, name, ext;
        bool isFavourite = false;
        int64_t sizeBytes = 0;
        int64_t mtime = 0;
        int64_t durationMs = 0;
        int32_t sampleRate = 0;
        bool operator== (const FileRow&) const = default;
    };

    struct FolderContents
    {
        std::vector<FolderRow> folders;
        std::vector<FileRow> files;
        bool operator== (const FolderContents&) const = default;
    };

    struct FavouriteRow
    {
        std::string path;
        int32_t kind = 0; // 0 = file, 1 = folder
        bool operator== (const FavouriteRow&) const = default;
    };

    struct UserDirectoryRow
    {
        std::string path, name;
        bool operator== (const UserDirectoryRow&) const = default;
    };

    static constexpr int currentSchemaVersion = 4;

    /** Why the last open failed. Only an unreadable file is one to set aside and
        build anew: a locked, read-only or newer file is still the user's. */
    enum class OpenFailure
    {
        none,
        /** The file cannot be opened or created, or SQLite failed otherwise. */
        unavailable,
        /** Not a database, or a damaged one. */
        unreadable,
        /** Another connection holds a lock for longer than the busy timeout. */
        locked,
        /** The file or its folder cannot be written. */
        readOnly,
        /** Its schema_version is above currentSchemaVersion, or its meta table has
            another layout; it was left untouched. */
        newerSchema
    };

    SampleBrowserDB() = default;
    ~SampleBrowserDB();

    SampleBrowserDB (const SampleBrowserDB&) = delete;
    SampleBrowserDB& operator= (const SampleBrowserDB&) = delete;

    //==============================================================================
    /** Opens or creates the file and brings its schema up to date. False, with no
        connection kept, when the file cannot be opened, read or written, is
        locked, or has a newer schema (such a file is read, never written);
        getOpenFailure() says which. */
    bool open (const std::string& fileName);
    void close();
    bool isOpen() const noexcept { return connection != nullptr; }
    OpenFailure getOpenFailure() const noexcept { return openFailure; }

    /** Reads every page of the open file (SQLite's quick check, about 1 ms per
        thousand files). A damaged file is closed with the failure unreadable;
        open itself only reads what it needs, so damage elsewhere shows here. */
    bool checkReadable();
    std::string lastError() const;

    bool initSchema();
    std::string getMeta (const std::string& key) const;
    bool setMeta (const std::string& key, const std::string& value);

    /** True once the full-text index covers every row; a false answer is not
        cached, so another connection's backfill is noticed. */
    bool isFtsReady();
    bool runFtsBackfill();

    bool beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();

    /** Lower-cases ASCII letters and digits, drops other ASCII bytes, keeps bytes
        of 0x80 and above: "Hi-Hat_01.wav" becomes "hihat01wav". */
    static std::string normalizeForSearch (std::string_view text);

    //==============================================================================
    int64_t getScannedAt (const std::string& folderPath) const;
    void upsertFolder (const std::string& path, const std::string& parent, const std::string& name, int64_t scannedAt);
    void upsertFile (const std::string& path, const std::string& folder, const std::string& name, const std::string& ext,
                     int64_t sizeBytes, int64_t mtime, int64_t durationMs, int32_t sampleRate);

    /** Removes the files of the folder and of every folder below it, and the rows
        of the folders below it; the folder's own row stays. */
    void clearFolderSubtree (const std::string& folderPath);
    /** As clearFolderSubtree, and removes the folder's own row too. */
    void removeFolderTree (const std::string& folderPath);
    FolderContents getFolderContents (const std::string& folderPath) const;

    bool isFavourite (const std::string& path) const;
    /** Adds the favourite, or removes it when there is one. Answers the state the
        path has afterwards, or nothing when the write failed (the state is then
        unchanged). */
    std::optional<bool> toggleFavourite (const std::string& path, bool isFolder);
    std::vector<FavouriteRow> getAllFavourites() const;

    bool addUserDirectory (const std::string& path, const std::string& name);
    void removeUserDirectory (const std::string& path);
    std::vector<UserDirectoryRow> getUserDirectories() const;

    /** Finds files whose normalised name or folder holds every word of the query,
        best matches first (see the .cpp for the ranking); at most limit rows,
        each with mtime 0. */
    std::vector<FileRow> searchFiles (const std::string& query, int limit);

    struct SearchStatement
    {
        std::string sql;
        std::vector<std::string> parameters;
    };

    /** The statements searchFiles runs, in order (empty when the query can find
        nothing). A second statement follows only a two-byte query; it runs while
        the first left rows wanted, with its last parameter then set to their number. */
    static std::vector<SearchStatement> makeSearchStatements (const std::string& query, int limit, bool ftsReady);

private:
    using RowCallback = std::function<void (int columnCount, const char* const* values, const char* const* names)>;

    bool execute (const std::string& sql, const std::vector<std::string>& parameters = {}) const;
    bool query (const std::string& sql, const std::vector<std::string>& parameters, const RowCallback& onRow) const;

    OpenFailure connect (const std::string& fileName);
    OpenFailure failureOfLastError() const;

    bool ftsReady = false;
    sqlite3* connection = nullptr;
    OpenFailure openFailure = OpenFailure::none;
};
} // namespace vurn
