#pragma once

#include "samples/database/SampleBrowserDB.h"

#include <juce_core/juce_core.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quaro::test
{
/** A private folder for one test, removed with it. */
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    std::string path (const juce::String& child) const { return folder.getChildFile (child).getFullPathName().toStdString(); }

    juce::File folder = juce::File::createTempFile ("browser");
};

/** A plain connection for looking at a database from outside the class under test. */
struct RawDatabase
{
    explicit RawDatabase (const std::string& file)
    {
        sqlite3_open (file.c_str(), &handle);
        sqlite3_busy_timeout (handle, 5000);
    }
    ~RawDatabase() { sqlite3_close (handle); }

    /** The first column of every row, as text ("NULL" for SQL NULL). */
    std::vector<std::string> column (const std::string& sql) const
    {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2 (handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return { "prepare failed: " + std::string (sqlite3_errmsg (handle)) };
        while (sqlite3_step (statement) == SQLITE_ROW)
        {
            const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, 0));
            rows.emplace_back (text != nullptr ? text : "NULL");
        }
        sqlite3_finalize (statement);
        return rows;
    }

    std::string value (const std::string& sql) const
    {
        const auto rows = column (sql);
        return rows.empty() ? std::string() : rows.front();
    }

    bool run (const std::string& sql) const { return sqlite3_exec (handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

    /** Both the file's and the full-text index's own consistency checks. */
    bool isConsistent() const
    {
        return value ("PRAGMA integrity_check") == "ok"
            && run ("INSERT INTO sb_files_fts(sb_files_fts, rank) VALUES('integrity-check', 1)");
    }

    sqlite3* handle = nullptr;
};

//==============================================================================
/** Database files the browser cannot use, each made the way it meets them. */
namespace BadDatabase
{
/** The file's bytes; empty when it cannot be read. (A string, as two empty
    memory blocks compare through a null pointer.) */
inline std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.isEmpty() ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

inline std::string bytesOf (const std::string& file)
{
    return bytesOf (juce::File (file));
}

/** Seeded noise, so a failure can be repeated. */
inline void writeGarbage (const std::string& file, size_t size)
{
    juce::Random random (20261217);
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);
    juce::File (file).replaceWithData (bytes.getData(), bytes.getSize());
}

/** A current file holding the given number of files, then noise from the page on
    (1 is the first); its write-ahead log is folded in first by closing. */
inline void writeDamagedFromPage (const std::string& file, int firstBadPage, int files)
{
    {
        vurn::SampleBrowserDB db;
        db.open (file);
        db.beginTransaction();
        for (int i = 0; i < files; ++i)
        {
            const auto name = std::string ("f").append (std::to_string (i)).append (".wav");
            db.upsertFile ("/lib/" + name, "/lib", name, ".wav", i, 0, 0, 0);
        }
        db.commitTransaction();
    }
    juce::MemoryBlock bytes;
    juce::File (file).loadFileAsData (bytes);
    const auto pageSize = (size_t) (((unsigned char) bytes[16] << 8) | (unsigned char) bytes[17]);
    juce::Random random (7);
    for (auto i = pageSize * (size_t) (firstBadPage - 1); i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    juce::File (file).replaceWithData (bytes.getData(), bytes.getSize());
}

/** A file a later release might leave: schema_version 99, sb_files with two
    columns renamed, and the given rows. */
inline void writeNewerSchema (const std::string& file, int rows)
{
    sqlite3* handle = nullptr;
    sqlite3_open (file.c_str(), &handle);
    std::string sql = "PRAGMA journal_mode=WAL;"
                      "CREATE TABLE sb_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                      "INSERT INTO sb_meta VALUES ('schema_version', '99'), ('fts_state', 'ready');"
                      "CREATE TABLE sb_folders (path TEXT PRIMARY KEY, parent TEXT, name TEXT NOT NULL, scanned_at INTEGER NOT NULL);"
                      "CREATE TABLE sb_files (path TEXT PRIMARY KEY, folder_path TEXT NOT NULL, file_name TEXT NOT NULL,"
                      " ext TEXT NOT NULL, size_bytes INTEGER NOT NULL DEFAULT 0);";
    for (int i = 0; i < rows; ++i)
    {
        const auto name = std::string ("s").append (std::to_string (i)).append (".wav");
        sql.append ("INSERT INTO sb_files (path, folder_path, file_name, ext) VALUES ('/lib/").append (name)
           .append ("', '/lib', '").append (name).append ("', '.wav');");
    }
    sqlite3_exec (handle, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close (handle);
}

/** Holds an exclusive lock on a file in rollback-journal mode until destroyed. */
struct ExclusiveLock
{
    explicit ExclusiveLock (const std::string& file) : raw (file)
    {
        locked = raw.value ("PRAGMA journal_mode=DELETE") == "delete" && raw.run ("BEGIN EXCLUSIVE");
    }
    ~ExclusiveLock() { raw.run ("ROLLBACK"); }

    RawDatabase raw;
    bool locked = false;
};

/** The file and its folder read-only for this thread and every thread it starts
    meanwhile, as on a read-only mount. Root writes past permission bits, so as
    root file access goes through another user while this lives. */
struct ReadOnlyFiles
{
    ReadOnlyFiles (std::filesystem::path fileToProtect) : file (std::move (fileToProtect))
    {
        namespace fs = std::filesystem;
        fs::permissions (file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions (file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                                 | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (geteuid() == 0)
        {
            setfsgid (nobody);
            setfsuid (nobody);
        }
    }

    ~ReadOnlyFiles()
    {
        namespace fs = std::filesystem;
        if (geteuid() == 0)
        {
            setfsuid (0);
            setfsgid (0);
        }
        fs::permissions (file.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                                 | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions (file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }

    /** Whether writing really is refused here. */
    bool holds() const
    {
        const auto descriptor = ::open (file.c_str(), O_RDWR);
        if (descriptor >= 0)
            ::close (descriptor);
        return descriptor < 0 && ! juce::File (file.string()).getSiblingFile ("probe").create().wasOk();
    }

    static constexpr uid_t nobody = 65534;
    std::filesystem::path file;
};
} // namespace BadDatabase

inline std::vector<std::string> namesOf (const std::vector<vurn::SampleBrowserDB::FileRow>& rows)
{
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back (row.name);
    return names;
}
} // namespace quaro::test
