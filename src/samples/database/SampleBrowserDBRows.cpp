/*
 * Stores and reads the sample browser's rows for folders, files, favourites and user directories,
 * and builds and runs its file search. Access goes through execute or query with values bound as
 * text, and result columns come back as C strings that small helpers turn into numbers, strings
 * and flags. A search splits its text into normalised words, makes one or two statements from them
 * and collects rows up to the limit. Once the index is ready it matches the normalised columns
 * that upsertFile writes beside the originals.
 */
#include "SampleBrowserDB.h"

#include <charconv>
#include <algorithm>
#include <chrono>

namespace vurn
{
namespace
{
// Shared by both search statement forms.
const std::string searchColumnList =
    "f.path, f.name, f.ext, f.size_bytes, f.duration_ms, f.sample_rate, (fav.path IS NOT NULL) AS is_fav ";

// A known path is updated in place, where INSERT OR REPLACE would delete the row and insert
// another. The rowid thus survives a rescan, which matters because the search pairs f.rowid with
// the rowid of sb_files_fts.
const std::string fileUpsert =
    "INSERT INTO sb_files (path, folder, name, ext, size_bytes, mtime, duration_ms,                       "
    "sample_rate, name_norm, folder_norm) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET   "
    "folder = excluded.folder, name = excluded.name, ext = excluded.ext,   "
    "size_bytes = excluded.size_bytes, mtime = excluded.mtime,   "
    "duration_ms = excluded.duration_ms, sample_rate = excluded.sample_rate,   "
    "name_norm = excluded.name_norm, folder_norm = excluded.folder_norm";

// Follows parent links down from the bound folder and deletes the files of each folder reached. It
// finds subfolders only through their rows in sb_folders, so it has to run before those rows are
// deleted.
constexpr const char* deleteSubtreeFiles =
    "WITH RECURSIVE sub(p) AS (  VALUES(?)  UNION ALL  SELECT f.path FROM sb_folders f JOIN sub ON f.parent = sub.p) "
    "DELETE FROM sb_files WHERE folder IN (SELECT p FROM sub)";

// Reads the leading number, so "12ab" gives 12. Null, text without a leading number and a value
// too large for int64_t give 0, because from_chars leaves value untouched when it fails.
int64_t parseInteger (const char* text)
{
    int64_t value = 0;
    if (text != nullptr)
        std::from_chars (text, text + std::char_traits<char>::length (text), value);
    return value;
}

std::string textOf (const char* text)
{
    return text != nullptr ? std::string (text) : std::string();
}

bool flagOf (const char* text)
{
    return text != nullptr && text[0] == '1';
}

// Wall-clock milliseconds as text ready to bind. Rows written within the same millisecond tie,
// which is why the lists sorted by added_at also sort by rowid.
std::string nowMs()
{
    using namespace std::chrono;
    return std::to_string (duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count());
}

// Unlike std::isspace this ignores the locale and accepts negative char values, so the bytes of a
// multi-byte UTF-8 character do not split a word.
bool isAsciiSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** UTF-8 characters: every byte that does not continue a sequence starts one. */
size_t characterCount (const std::string& text)
{
    return (size_t) std::count_if (text.begin(), text.end(), [] (char c) { return ((unsigned char) c & 0xc0) != 0x80; });
}

// Each piece between runs of whitespace is normalised on its own, and one that normalises to
// nothing, such as "%", is dropped. A blank query gives an empty list.
std::vector<std::string> normalisedWords (const std::string& query)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < query.size())
    {
        while (start < query.size() && isAsciiSpace (query[start]))
            ++start;
        auto end = start;
        while (end < query.size() && ! isAsciiSpace (query[end]))
            ++end;
        if (end > start)
            if (auto word = SampleBrowserDB::normalizeForSearch (std::string_view (query).substr (start, end - start));
                ! word.empty())
                words.push_back (std::move (word));
        start = end;
    }
    return words;
}
} // namespace

//==============================================================================
int64_t SampleBrowserDB::getScannedAt (const std::string& folderPath) const
{
    // Stays 0 when the folder has no row, so an unknown folder and one stored with 0 look the same
    // to the caller.
    int64_t scannedAt = 0;
    query ("SELECT scanned_at FROM sb_folders WHERE path = ?", { folderPath },
           [&] (int, const char* const* values, const char* const*) { scannedAt = parseInteger (values[0]); });
    return scannedAt;
}

void SampleBrowserDB::upsertFolder (const std::string& path, const std::string& parent, const std::string& name,
                                    int64_t scannedAt)
{
    execute ("INSERT OR REPLACE INTO sb_folders (path, parent, name, scanned_at) VALUES (?, ?, ?, ?)",
             { path, parent, name, std::to_string (scannedAt) });
}

void SampleBrowserDB::upsertFile (const std::string& path, const std::string& folder, const std::string& name,
                                  const std::string& ext, int64_t sizeBytes, int64_t mtime, int64_t durationMs,
                                  int32_t sampleRate)
{
    // The values follow the column order in fileUpsert. The normalised name and folder are
    // rewritten along with the originals, or a search on the ready index would match outdated
    // text.
    execute (fileUpsert, { path, folder, name, ext, std::to_string (sizeBytes), std::to_string (mtime),
                           std::to_string (durationMs), std::to_string (sampleRate), normalizeForSearch (name),
                           normalizeForSearch (folder) });
}

// Removes the files of the folder and of its descendants, then the descendant folder rows. The
// second walk starts from the children, so the folder's own row and its scanned_at remain.
void SampleBrowserDB::clearFolderSubtree (const std::string& folderPath)
{
    execute (deleteSubtreeFiles, { folderPath });
    execute ("WITH RECURSIVE sub(p) AS (  SELECT path FROM sb_folders WHERE parent = ?  UNION ALL  "
             "SELECT f.path FROM sb_folders f JOIN sub ON f.parent = sub.p) "
             "DELETE FROM sb_folders WHERE path IN (SELECT p FROM sub)",
             { folderPath });
}

// Files go before folders as in clearFolderSubtree, but this walk starts from the folder itself.
// With /a and its child /a/b, both rows go here, while clearing /a deletes only /a/b.
void SampleBrowserDB::removeFolderTree (const std::string& folderPath)
{
    execute (deleteSubtreeFiles, { folderPath });
    execute ("WITH RECURSIVE sub(p) AS (  VALUES(?)  UNION ALL  "
             "SELECT f.path FROM sb_folders f JOIN sub ON f.parent = sub.p) "
             "DELETE FROM sb_folders WHERE path IN (SELECT p FROM sub)",
             { folderPath });
}

// Lists direct children only. The LEFT JOIN keeps rows that are not favourites, whose fav.path is
// NULL and gives 0. Each callback reads columns by position, so it has to change together with its
// SELECT.
SampleBrowserDB::FolderContents SampleBrowserDB::getFolderContents (const std::string& folderPath) const
{
    FolderContents contents;
    query ("SELECT f.path, f.name, fav.path IS NOT NULL AS is_fav FROM sb_folders f LEFT JOIN sb_favourites fav "
           "ON fav.path = f.path WHERE f.parent = ? ORDER BY f.name ASC",
           { folderPath },
           [&] (int, const char* const* v, const char* const*)
           { contents.folders.push_back ({ textOf (v[0]), textOf (v[1]), flagOf (v[2]) }); });

    query ("SELECT f.path, f.name, f.ext, fav.path IS NOT NULL AS is_fav, f.size_bytes, f.mtime, f.duration_ms, "
           "f.sample_rate FROM sb_files f LEFT JOIN sb_favourites fav ON fav.path = f.path WHERE f.folder = ? "
           "ORDER BY f.name ASC",
           { folderPath },
           [&] (int, const char* const* v, const char* const*)
           {
               contents.files.push_back ({ textOf (v[0]), textOf (v[1]), textOf (v[2]), flagOf (v[3]),
                                           parseInteger (v[4]), parseInteger (v[5]), parseInteger (v[6]),
                                           (int32_t) parseInteger (v[7]) });
           });
    return contents;
}

//==============================================================================
bool SampleBrowserDB::isFavourite (const std::string& path) const
{
    bool found = false;
    query ("SELECT 1 FROM sb_favourites WHERE path = ?", { path },
           [&] (int, const char* const*, const char* const*) { found = true; });
    return found;
}

// Returns the state after the toggle: true when added, false when removed, nullopt when the write
// failed. The caller has to test for a value before reading it. isFolder matters only when adding,
// as removal goes by path.
std::optional<bool> SampleBrowserDB::toggleFavourite (const std::string& path, bool isFolder)
{
    // A failed write leaves the state as it was, and the caller must hear so
    // rather than be told the requested state.
    if (isFavourite (path))
    {
        if (! execute ("DELETE FROM sb_favourites WHERE path = ?", { path }))
            return std::nullopt;
        return false;
    }

    if (! execute ("INSERT INTO sb_favourites (path, kind, added_at) VALUES (?, ?, ?)",
                   { path, isFolder ? "folder" : "file", nowMs() }))
        return std::nullopt;
    return true;
}

std::vector<SampleBrowserDB::FavouriteRow> SampleBrowserDB::getAllFavourites() const
{
    std::vector<FavouriteRow> rows;
    query ("SELECT path, kind FROM sb_favourites ORDER BY added_at DESC, rowid DESC", {},
           [&] (int, const char* const* v, const char* const*)
           {
               const auto kind = textOf (v[1]);
               // Text beginning with "fi", such as "file", gives 0; anything else, such as
               // "folder", gives 1.
               rows.push_back ({ textOf (v[0]), kind.rfind ("fi", 0) == 0 ? 0 : 1 });
           });
    return rows;
}

bool SampleBrowserDB::addUserDirectory (const std::string& path, const std::string& name)
{
    // OR IGNORE turns a conflicting insert into a no-op instead of an error, so the stored name
    // and added_at stay as first written.
    return execute ("INSERT OR IGNORE INTO sb_user_dirs (path, name, added_at) VALUES (?, ?, ?)",
                    { path, name, nowMs() });
}

void SampleBrowserDB::removeUserDirectory (const std::string& path)
{
    execute ("DELETE FROM sb_user_dirs WHERE path = ?", { path });
}

std::vector<SampleBrowserDB::UserDirectoryRow> SampleBrowserDB::getUserDirectories() const
{
    std::vector<UserDirectoryRow> rows;
    query ("SELECT path, name FROM sb_user_dirs ORDER BY added_at DESC, rowid DESC", {},
           [&] (int, const char* const* v, const char* const*) { rows.push_back ({ textOf (v[0]), textOf (v[1]) }); });
    return rows;
}

//==============================================================================
/*  Ranking: names that hold the whole query run together first, among them
    names that begin with it, then by how many words the name holds, then
    favourites, then shorter names. One- and two-byte queries are prefix
    matches served by the NOCASE index on name_norm; longer ones go through
    the trigram index once it is complete, and through quaro_norm of the stored
    text before that. Words never hold LIKE wildcards: normalisation drops them.
*/
std::vector<SampleBrowserDB::SearchStatement> SampleBrowserDB::makeSearchStatements (const std::string& queryText,
                                                                                   int limit, bool ready)
{
    std::vector<SearchStatement> statements;
    const auto words = normalisedWords (queryText);
    // A query without usable words finds nothing instead of matching every row. The limit is
    // tested too because SQLite reads a negative LIMIT as no limit.
    if (limit <= 0 || words.empty())
        return statements;

    const std::string nameMatch   = ready ? "f.name_norm" : "quaro_norm(f.name)";
    const std::string folderMatch = ready ? "f.folder_norm" : "quaro_norm(f.folder)";
    const std::string name        = ready ? "f.name_norm" : "quaro_norm(f.name)";

    if (words.size() == 1 && words[0].size() <= 2)
    {
        const auto& word = words[0];
        const auto from = "SELECT " + searchColumnList
                        + "FROM sb_files f LEFT JOIN sb_favourites fav ON fav.path = f.path WHERE " + name;
        statements.push_back ({ from + " LIKE ? ORDER BY is_fav DESC, length(f.name) ASC, f.name ASC LIMIT ?",
                                { word + "%", std::to_string (limit) } });
        // NOT LIKE leaves out names the prefix statement already covers, so no file appears twice.
        // For "hh" the first statement finds "hhopen" and this one "openhh".
        if (word.size() == 2)
            statements.push_back ({ from + " LIKE ? AND " + name + " NOT LIKE ? LIMIT ?",
                                    { "%" + word + "%", word + "%", std::to_string (limit) } });
        return statements;
    }

    std::string joined, condition, score;
    std::vector<std::string> parameters;

    // The trigram index cannot serve a LIKE inside an OR, and its own LIKE reads
    // every candidate row back; a phrase match of each word of three characters
    // or more narrows the rows through the index instead. The LIKE clauses below
    // still decide, so the index's wider case folding changes nothing. Words hold
    // only letters, digits and bytes of 0x80 and above, so quoting them is safe.
    std::string phrases;
    // A phrase shorter than three characters holds no trigram and would match nothing, and the AND
    // would then empty the result. For "kick 80" only "kick" goes to the index, and 80 is left to
    // the LIKE clauses.
    for (const auto& word : words)
        if (characterCount (word) >= 3)
            phrases += (phrases.empty() ? "\"" : " AND \"") + word + "\"";
    if (ready && ! phrases.empty())
    {
        condition = "f.rowid IN (SELECT rowid FROM sb_files_fts WHERE sb_files_fts MATCH ?)";
        parameters.push_back (phrases);
    }

    for (const auto& word : words)
    {
        joined += word;
        condition += (condition.empty() ? "" : " AND ") + ("(" + nameMatch + " LIKE ? OR " + folderMatch + " LIKE ?)");
        score += (score.empty() ? "" : " + ") + ("(instr(" + name + ", ?) > 0)");
        parameters.push_back ("%" + word + "%");
        parameters.push_back ("%" + word + "%");
    }
    // Binding is by position, so the list follows the question marks: the MATCH phrases if used,
    // two LIKE patterns per word, the joined text twice, each word once for the score, then the
    // limit. With the index ready, "kick 808" binds "kick" AND "808", %kick%, %kick%, %808%,
    // %808%, kick808, kick808, kick, 808 and the limit. The limit has to stay last because
    // searchFiles may overwrite the last parameter.
    parameters.push_back (joined);
    parameters.push_back (joined);
    parameters.insert (parameters.end(), words.begin(), words.end());
    parameters.push_back (std::to_string (limit));

    const std::string source = "FROM sb_files f ";
    const std::string gap = ",          ";
    statements.push_back ({ "SELECT " + searchColumnList + source
                                + "LEFT JOIN sb_favourites fav ON fav.path = f.path WHERE " + condition
                                + " ORDER BY (instr(" + name + ", ?) > 0) DESC" + gap + "(instr(" + name + ", ?) = 1) DESC"
                                + gap + "(" + score + ") DESC" + gap + "is_fav DESC" + gap + "length(f.name) ASC LIMIT ?",
                            std::move (parameters) });
    return statements;
}

std::vector<SampleBrowserDB::FileRow> SampleBrowserDB::searchFiles (const std::string& queryText, int limit)
{
    std::vector<FileRow> results;
    auto statements = makeSearchStatements (queryText, limit, isFtsReady());

    const auto addRow = [&] (int, const char* const* v, const char* const*)
    {
        // Values arrive in searchColumnList order, with is_fav last, while FileRow takes the flag
        // fourth. That list selects no mtime, so 0 is stored in its place.
        if ((int) results.size() < limit)
            results.push_back ({ textOf (v[0]), textOf (v[1]), textOf (v[2]), flagOf (v[6]), parseInteger (v[3]), 0,
                                 parseInteger (v[4]), (int32_t) parseInteger (v[5]) });
    };

    for (auto& statement : statements)
    {
        // The contains-elsewhere query of a two-byte word only fills what the prefix query left.
        if (&statement != &statements.front())
        {
            if ((int) results.size() >= limit)
                break;
            // With a limit of 50 and 30 prefix hits, the second statement is asked for 20 rows.
            statement.parameters.back() = std::to_string (limit - (int) results.size());
        }
        query (statement.sql, statement.parameters, addRow);
    }
    return results;
}

} // namespace vurn
