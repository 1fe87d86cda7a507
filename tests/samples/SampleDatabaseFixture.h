#pragma once

#include "samples/database/SampleBrowserDB.h"

#include <juce_core/juce_core.h>
#include <sqlite3.h>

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

inline std::vector<std::string> namesOf (const std::vector<vurn::SampleBrowserDB::FileRow>& rows)
{
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back (row.name);
    return names;
}
} // namespace quaro::test
