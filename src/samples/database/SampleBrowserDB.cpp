/*
 * Opens a SQLite file, decides whether it may be used, and brings its tables, search index and
 * triggers up to date. Opening first only reads, to tell damaged, locked and newer files apart,
 * and starts writing once the version is accepted. Statements go through two helpers, one for
 * commands and one for rows, which work on the single connection and report failure as false; the
 * reason is then taken from SQLite's last error. Search readiness is kept in the meta table, so it
 * outlives the connection, and a true answer is cached until closing.
 */
#include "SampleBrowserDB.h"

#include <sqlite3.h>

#include <charconv>

namespace vurn
{
namespace
{
// Both scripts run as one text each; every statement carries IF NOT EXISTS, so
// running them on a complete file changes nothing.
constexpr const char* schemaScript = R"SQL(
CREATE TABLE IF NOT EXISTS sb_meta (
    key     TEXT PRIMARY KEY,
    value   TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sb_folders (
    path        TEXT PRIMARY KEY,
    parent      TEXT,
    name        TEXT NOT NULL,
    scanned_at  INTEGER NOT NULL
);

-- name_norm / folder_norm hold the search-normalised form of name / folder:
-- lowercased with every ASCII separator stripped, so "Hi-Hat_01.wav" becomes
-- "hihat01wav". Searching the normalised text is what makes "hi hat", "hihat"
-- and "hi-hat" all find each other. Written by upsertFile via normalizeForSearch();
-- keep the two in step or the index silently stops matching.
CREATE TABLE IF NOT EXISTS sb_files (
    path        TEXT PRIMARY KEY,
    folder      TEXT NOT NULL,
    name        TEXT NOT NULL,
    ext         TEXT NOT NULL,
    size_bytes  INTEGER NOT NULL DEFAULT 0,
    mtime       INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    sample_rate INTEGER NOT NULL DEFAULT 0,
    name_norm   TEXT NOT NULL DEFAULT '',
    folder_norm TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS sb_favourites (
    path        TEXT PRIMARY KEY,
    kind        TEXT NOT NULL CHECK(kind IN ('file', 'folder')),
    added_at    INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sb_user_dirs (
    path        TEXT PRIMARY KEY,
    name        TEXT NOT NULL,
    added_at    INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_sb_files_folder   ON sb_files(folder);
CREATE INDEX IF NOT EXISTS idx_sb_folders_parent ON sb_folders(parent);
)SQL";

// Kept apart from the first script because it uses name_norm and folder_norm: in an older file
// those columns exist only after the ALTER TABLE steps that run between the two scripts.
constexpr const char* searchSchemaScript = R"SQL(
-- COLLATE NOCASE is load-bearing: with the default BINARY collation SQLite refuses to
-- apply the LIKE optimisation (case-insensitive LIKE doesn't match BINARY ordering) and
-- the short-query prefix path silently degrades to a full table scan with no error.
CREATE INDEX IF NOT EXISTS idx_sb_files_name_norm ON sb_files(name_norm COLLATE NOCASE);

-- Trigram index over the normalised name + folder. Trigram makes no assumptions about
-- word boundaries, which matters because users import libraries with arbitrary naming
-- conventions — a word tokeniser would silently lose recall on schemes we can't
-- anticipate. External content: the index references sb_files rather than copying text.
CREATE VIRTUAL TABLE IF NOT EXISTS sb_files_fts USING fts5(
    name_norm,
    folder_norm,
    content='sb_files',
    content_rowid='rowid',
    tokenize='trigram'
);

-- Keep the index in sync. These rely on sb_files being written via UPSERT, never
-- INSERT OR REPLACE: REPLACE skips DELETE triggers unless recursive_triggers is on
-- (it isn't, by default) and reassigns the rowid, which orphans the index entry and
-- makes every later query fail with "fts5: missing row N from content table".
CREATE TRIGGER IF NOT EXISTS sb_files_ai AFTER INSERT ON sb_files BEGIN
  INSERT INTO sb_files_fts(rowid, name_norm, folder_norm)
    VALUES (new.rowid, new.name_norm, new.folder_norm);
END;
CREATE TRIGGER IF NOT EXISTS sb_files_ad AFTER DELETE ON sb_files BEGIN
  INSERT INTO sb_files_fts(sb_files_fts, rowid, name_norm, folder_norm)
    VALUES('delete', old.rowid, old.name_norm, old.folder_norm);
END;
CREATE TRIGGER IF NOT EXISTS sb_files_au AFTER UPDATE ON sb_files BEGIN
  INSERT INTO sb_files_fts(sb_files_fts, rowid, name_norm, folder_norm)
    VALUES('delete', old.rowid, old.name_norm, old.folder_norm);
  INSERT INTO sb_files_fts(rowid, name_norm, folder_norm)
    VALUES (new.rowid, new.name_norm, new.folder_norm);
END;
)SQL";

// Makes normalizeForSearch callable from SQL, so that the backfill writes the same form as the
// code. NULL stays NULL.
void quaroNorm (sqlite3_context* context, int, sqlite3_value** arguments)
{
    if (sqlite3_value_type (arguments[0]) == SQLITE_NULL)
    {
        sqlite3_result_null (context);
        return;
    }

    // The text has to be fetched before the size: the fetch may convert the value to UTF-8, and
    // the byte count must describe the converted text.
    const auto* text = reinterpret_cast<const char*> (sqlite3_value_text (arguments[0]));
    const auto size = sqlite3_value_bytes (arguments[0]);
    const auto normalised = SampleBrowserDB::normalizeForSearch (std::string_view (text != nullptr ? text : "",
                                                                                   text != nullptr ? (size_t) size : 0));
    // SQLITE_TRANSIENT makes SQLite copy the text, which is gone once this function returns.
    sqlite3_result_text (context, normalised.data(), (int) normalised.size(), SQLITE_TRANSIENT);
}

constexpr int busyTimeoutMs = 5000;

/** The decimal number at the start of the text; 0 when it does not start with one. */
int leadingVersion (const std::string& text)
{
    int value = 0;
    const auto parsed = std::from_chars (text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() ? value : 0;
}

// Finalises the statement on every way out of a function. A handle that was never prepared stays
// null, which sqlite3_finalize accepts.
struct Statement
{
    ~Statement() { sqlite3_finalize (handle); }
    sqlite3_stmt* handle = nullptr;
};

// Parameters count from 1 in SQLite, so element 0 goes to the first question mark. Numbers are
// bound as text too; the affinity of an INTEGER column turns "44100" into a number when it is
// stored.
bool bindAll (sqlite3_stmt* statement, const std::vector<std::string>& parameters)
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (sqlite3_bind_text (statement, (int) i + 1, parameters[i].data(), (int) parameters[i].size(),
                               SQLITE_TRANSIENT) != SQLITE_OK)
            return false;
    return true;
}
} // namespace

SampleBrowserDB::~SampleBrowserDB()
{
    close();
}

//==============================================================================
bool SampleBrowserDB::open (const std::string& fileName)
{
    // Lets one object be opened again: the old connection, its cached search readiness and its
    // failure are dropped first.
    close();
    openFailure = connect (fileName);

    // A connection that failed half-way would make every later call look at a
    // file the caller was told is not usable.
    if (openFailure != OpenFailure::none)
    {
        // close() resets the failure to none, so the reason is saved before and put back after it.
        const auto failure = openFailure;
        close();
        openFailure = failure;
        return false;
    }

    return true;
}

SampleBrowserDB::OpenFailure SampleBrowserDB::connect (const std::string& fileName)
{
    sqlite3* handle = nullptr;
    const auto flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2 (fileName.c_str(), &handle, flags, nullptr) != SQLITE_OK)
    {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed. The
        // member is not set yet, so the object stays closed.
        sqlite3_close (handle);
        return OpenFailure::unavailable;
    }

    // Set before the checks because query() and execute() work through the member; when a check
    // fails, open() closes it again.
    connection = handle;
    ftsReady = false;
    // Has to precede the first query, so that a lock held by another connection is waited out for
    // up to 5 s before the file counts as locked.
    sqlite3_busy_timeout (connection, busyTimeoutMs);

    // Nothing is written before these checks: a file this code cannot read, or
    // one a newer release laid out, is left exactly as it was. A file without
    // the meta table (new, or from before it) answers a plain error; a meta
    // table this code cannot read is a layout it does not know.
    std::string version;
    // Opening does not yet read the file's content, so this first query is also where a file that
    // is not a database shows itself.
    if (! query ("SELECT value FROM sb_meta WHERE key = 'schema_version'", {},
                 [&] (int count, const char* const* values, const char* const*)
                 {
                     if (count > 0 && values[0] != nullptr)
                         version = values[0];
                 }))
    {
        // A missing table or column is a plain SQLITE_ERROR; other codes concern the file itself.
        // The code has to be read before the next call on the connection replaces it.
        if (sqlite3_errcode (connection) != SQLITE_ERROR)
            return failureOfLastError();

        bool hasMetaTable = false;
        // Tells the two plain errors apart: without the table the version stays empty and setup
        // goes on, with it the layout is unknown.
        if (! query ("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sb_meta'", {},
                     [&] (int, const char* const*, const char* const*) { hasMetaTable = true; }))
            return failureOfLastError();
        if (hasMetaTable)
            return OpenFailure::newerSchema;
    }

    // An empty version counts as 0 and is set up or migrated below; "4" equals the current version
    // and passes, "5" is refused.
    if (leadingVersion (version) > currentSchemaVersion)
        return OpenFailure::newerSchema;

    // SQLite falls back to reading when the file cannot be written; an index
    // that cannot follow the folders is no index.
    if (sqlite3_db_readonly (connection, "main") == 1)
        return OpenFailure::readOnly;

    // Switching to the write-ahead log changes the file, so this has to stay below the version and
    // read-only checks.
    execute ("PRAGMA journal_mode=WAL; PRAGMA busy_timeout=" + std::to_string (busyTimeoutMs) + ";");
    // The function belongs to this connection and is not stored in the file, so it is registered
    // at every open; runFtsBackfill depends on it.
    sqlite3_create_function_v2 (connection, "quaro_norm", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                quaroNorm, nullptr, nullptr, nullptr);
    return initSchema() ? OpenFailure::none : failureOfLastError();
}

// The argument 1 ends the check at the first problem. An intact file answers one row, "ok";
// another answer means damage, while a query that could not run is classified by its error code.
bool SampleBrowserDB::checkReadable()
{
    std::string verdict;
    const auto ran = query ("PRAGMA quick_check(1)", {},
                            [&] (int count, const char* const* values, const char* const*)
                            {
                                if (count > 0 && values[0] != nullptr)
                                    verdict = values[0];
                            });
    if (ran && verdict == "ok")
        return true;

    // Worked out before close(), which drops the connection that holds the error code and resets
    // the stored failure.
    const auto failure = ran ? OpenFailure::unreadable : failureOfLastError();
    close();
    openFailure = failure;
    return false;
}

// Describes the latest call on the connection, so it has to be asked directly after the failure.
// Extended result codes are not switched on, which is why comparing with the primary codes is
// enough.
SampleBrowserDB::OpenFailure SampleBrowserDB::failureOfLastError() const
{
    switch (sqlite3_errcode (connection))
    {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:   return OpenFailure::unreadable;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:    return OpenFailure::locked;
        case SQLITE_READONLY:  return OpenFailure::readOnly;
        default:               return OpenFailure::unavailable;
    }
}

// May be called repeatedly. The readiness flag has to go with the connection, since the next file
// may have an index that is not filled yet.
void SampleBrowserDB::close()
{
    if (connection != nullptr)
        sqlite3_close_v2 (connection);

    connection = nullptr;
    ftsReady = false;
    openFailure = OpenFailure::none;
}

std::string SampleBrowserDB::lastError() const
{
    if (connection == nullptr)
        return "database not open";

    // Copied into a string because SQLite may overwrite its message buffer at the next call.
    return sqlite3_errmsg (connection);
}

// Creates what is missing, then climbs from the recorded version. A new file starts at 0, records
// 1, then 3 with the index marked ready, then 4. A file at 3 only has its folder times reset and
// becomes 4. A file at 4 runs the repeatable statements and changes no version. The order matters:
// base tables, added columns, removal of old index parts, search script, version steps.
bool SampleBrowserDB::initSchema()
{
    if (! execute (schemaScript))
        return false;

    // Files from before the normalised columns existed gain them here; in a
    // current file these fail harmlessly.
    execute ("ALTER TABLE sb_files ADD COLUMN name_norm   TEXT NOT NULL DEFAULT ''");
    // The empty default marks rows that have no normalised text yet; runFtsBackfill selects its
    // rows by it.
    execute ("ALTER TABLE sb_files ADD COLUMN folder_norm TEXT NOT NULL DEFAULT ''");

    // Read after the base script, which creates sb_meta in a new file; the missing row then gives
    // 0.
    const auto version = leadingVersion (getMeta ("schema_version"));

    // Index and triggers of older layouts are rebuilt from the current definition.
    if (version <= 2)
    {
        // Dropped before the search script runs, because its IF NOT EXISTS would otherwise keep
        // the old definitions.
        execute ("DROP TRIGGER IF EXISTS sb_files_ai");
        execute ("DROP TRIGGER IF EXISTS sb_files_ad");
        execute ("DROP TRIGGER IF EXISTS sb_files_au");
        execute ("DROP TABLE   IF EXISTS sb_files_fts");
    }

    if (! execute (searchSchemaScript))
        return false;

    // Each step records its version when done, so a migration that fails
    // part-way resumes there at the next open.
    if (version <= 0 && ! setMeta ("schema_version", "1"))
        return false;

    if (version <= 2)
    {
        bool hasRows = false;
        // EXISTS answers one row, "1" or "0", without counting the files.
        query ("SELECT EXISTS(SELECT 1 FROM sb_files)", {},
               [&] (int count, const char* const* values, const char* const*)
               { hasRows = count > 0 && values[0] != nullptr && values[0][0] == '1'; });

        // An empty table is ready at once, as the triggers index each row from the first insert
        // on; existing rows wait for the backfill. The state is written before the version: if the
        // second write fails, the next open repeats this step instead of finding version 3 without
        // a state.
        if (! setMeta ("fts_state", hasRows ? "pending" : "ready") || ! setMeta ("schema_version", "3"))
            return false;
    }

    if (version <= 3)
    {
        // Older scans recorded times that can hide changes: scan every folder again.
        if (! execute ("UPDATE sb_folders SET scanned_at = 0"))
            return false;

        // Recorded only after the reset succeeded, so a failed reset is tried again at the next
        // open.
        return setMeta ("schema_version", std::to_string (currentSchemaVersion));
    }

    return true;
}

// A missing key and a failed read both give an empty string. The callers here take that as version
// 0 or as an index that is not ready.
std::string SampleBrowserDB::getMeta (const std::string& key) const
{
    std::string value;
    query ("SELECT value FROM sb_meta WHERE key = ?", { key },
           [&] (int count, const char* const* values, const char* const*)
           {
               if (count > 0 && values[0] != nullptr)
                   value = values[0];
           });
    return value;
}

bool SampleBrowserDB::setMeta (const std::string& key, const std::string& value)
{
    // REPLACE is fine for this table, which has no triggers and no index tied to its row ids,
    // unlike sb_files.
    return execute ("INSERT OR REPLACE INTO sb_meta (key, value) VALUES (?, ?)", { key, value });
}

bool SampleBrowserDB::isFtsReady()
{
    if (ftsReady)
        return true;

    ftsReady = getMeta ("fts_state") == "ready";
    return ftsReady;
}

// Fills the index, then the missing normalised columns. The rebuild has to come first: the UPDATE
// fires sb_files_au, whose 'delete' must name the text the index really holds for the old row. The
// chain stops at the first failure and leaves fts_state as it was, so the backfill can be run
// again.
bool SampleBrowserDB::runFtsBackfill()
{
    const auto done = execute ("INSERT INTO sb_files_fts(sb_files_fts) VALUES('rebuild')")
                   && execute ("UPDATE sb_files SET name_norm = quaro_norm(name), folder_norm = quaro_norm(folder) "
                               "WHERE name_norm = '' OR folder_norm = ''")
                   && setMeta ("fts_state", "ready");
    if (done)
        ftsReady = true;

    return done;
}

// A plain BEGIN takes no write lock yet; a lock held by another connection shows at the first
// write. SQLite does not nest these, so a second BEGIN fails while one is open.
bool SampleBrowserDB::beginTransaction()    { return execute ("BEGIN"); }
bool SampleBrowserDB::commitTransaction()   { return execute ("COMMIT"); }
bool SampleBrowserDB::rollbackTransaction() { return execute ("ROLLBACK"); }

// Defines what the stored columns and the index contain. The backfill only touches rows with an
// empty column, so a change to these rules also needs a migration that normalises existing rows
// again.
std::string SampleBrowserDB::normalizeForSearch (std::string_view text)
{
    std::string result;
    result.reserve (text.size());

    for (const auto c : text)
    {
        // Where char is signed, bytes from 0x80 on are negative and would be dropped as
        // separators. Unsigned, they pass unchanged, so UTF-8 sequences stay whole, though letters
        // such as "É" keep their case.
        const auto byte = (unsigned char) c;
        if (byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z'))
            result.push_back (c);
        else if (byte >= 'A' && byte <= 'Z')
            result.push_back ((char) (byte - 'A' + 'a'));
    }

    return result;
}

//==============================================================================
bool SampleBrowserDB::execute (const std::string& sql, const std::vector<std::string>& parameters) const
{
    if (connection == nullptr)
        return false;

    // sqlite3_exec runs every statement in the text, which the schema scripts need. The prepared
    // path below compiles only the first one, so SQL with parameters has to be a single statement.
    if (parameters.empty())
        return sqlite3_exec (connection, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;

    Statement statement;
    if (sqlite3_prepare_v2 (connection, sql.c_str(), (int) sql.size(), &statement.handle, nullptr) != SQLITE_OK
        || ! bindAll (statement.handle, parameters))
        return false;

    // One step completes a statement that returns no rows. One that yields a row would answer
    // false here and belongs in query().
    return sqlite3_step (statement.handle) == SQLITE_DONE;
}

// Calls onRow for each row; no rows at all is still success. When a later step fails the answer is
// false, but the rows before it have already been delivered.
bool SampleBrowserDB::query (const std::string& sql, const std::vector<std::string>& parameters,
                             const RowCallback& onRow) const
{
    if (connection == nullptr)
        return false;

    Statement statement;
    if (sqlite3_prepare_v2 (connection, sql.c_str(), (int) sql.size(), &statement.handle, nullptr) != SQLITE_OK
        || ! bindAll (statement.handle, parameters))
        return false;

    const auto columns = sqlite3_column_count (statement.handle);
    std::vector<const char*> values ((size_t) columns), names ((size_t) columns);
    for (int i = 0; i < columns; ++i)
        names[(size_t) i] = sqlite3_column_name (statement.handle, i);

    for (;;)
    {
        const auto step = sqlite3_step (statement.handle);
        if (step == SQLITE_DONE)
            return true;
        if (step != SQLITE_ROW)
            return false;

        // Values arrive as text whatever their type, and SQL NULL as a null pointer, so callbacks
        // test before use. The pointers hold only until the next step, so a callback has to copy
        // what it keeps.
        for (int i = 0; i < columns; ++i)
            values[(size_t) i] = reinterpret_cast<const char*> (sqlite3_column_text (statement.handle, i));

        onRow (columns, values.data(), names.data());
    }
}
} // namespace vurn
