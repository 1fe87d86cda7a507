#include "SampleDatabaseFixture.h"

#include <gtest/gtest.h>

using quaro::test::namesOf;
using quaro::test::RawDatabase;
using quaro::test::TemporaryFolder;
using vurn::SampleBrowserDB;

namespace
{
/*  A small library:
        /lib/Drums   Kick 01.wav, Snare.wav, Hi-Hat_01.wav, hihat open.wav, Crash.wav (favourite),
                     Chime.wav, Ébène kick.wav
        /lib/Perc    HI HAT closed.wav
        /lib/Loops   Hip Loop hat.wav
        /lib/Kicks   Pad.wav            (found through its folder only)
*/
struct Library
{
    Library()
    {
        const std::pair<const char*, const char*> files[] = {
            { "/lib/Drums", "Kick 01.wav" },     { "/lib/Drums", "Snare.wav" },
            { "/lib/Drums", "Hi-Hat_01.wav" },   { "/lib/Drums", "hihat open.wav" },
            { "/lib/Drums", "Crash.wav" },       { "/lib/Drums", "Chime.wav" },
            { "/lib/Drums", "\xc3\x89" "b\xc3\xa8" "ne kick.wav" },
            { "/lib/Perc", "HI HAT closed.wav" }, { "/lib/Loops", "Hip Loop hat.wav" },
            { "/lib/Kicks", "Pad.wav" },
        };
        EXPECT_TRUE (db.open (file));
        for (const auto& [folder, name] : files)
            db.upsertFile (std::string (folder) + "/" + name, folder, name, ".wav", 100, 7, 250, 44100);
        db.toggleFavourite ("/lib/Drums/Crash.wav", false);
    }

    TemporaryFolder temp;
    std::string file = temp.path ("search.db");
    SampleBrowserDB db;
};

struct SearchCase
{
    const char* query;
    std::vector<std::string> expected;
};

const std::string ebeneKick = "\xc3\x89" "b\xc3\xa8" "ne kick.wav";

const SearchCase searchCases[] = {
    // One byte: names beginning with it, favourites first, then shorter names, then by name.
    { "k", { "Kick 01.wav" } },
    { "C", { "Crash.wav", "Chime.wav" } },
    // Two bytes: the prefix matches as above, then the names holding it elsewhere.
    { "hi", { "Hi-Hat_01.wav", "hihat open.wav", "Hip Loop hat.wav", "HI HAT closed.wav", "Chime.wav" } },
    { "ra", { "Crash.wav" } },
    // Three or more: the name holding the query first, beginning with it first; folder matches last.
    { "kick", { "Kick 01.wav", ebeneKick, "Pad.wav" } },
    { "KICKS", { "Pad.wav" } },
    // Separators vanish: these are one word.
    { "hihat", { "Hi-Hat_01.wav", "hihat open.wav", "HI HAT closed.wav" } },
    { "hi-hat", { "Hi-Hat_01.wav", "hihat open.wav", "HI HAT closed.wav" } },
    // Two words: every word somewhere; the joined text in the name ranks first.
    { "hi hat", { "Hi-Hat_01.wav", "hihat open.wav", "HI HAT closed.wav", "Hip Loop hat.wav" } },
    { "drums sna", { "Snare.wav" } },
    { "hat loop", { "Hip Loop hat.wav" } },
    // Accented letters keep their bytes; the ASCII ones around them fold.
    { "\xc3\x89" "B\xc3\xa8" "NE", { ebeneKick } },
    { "\xc3\x89", { ebeneKick } },
    { "\xc3\xa9" "b\xc3\xa8" "ne", {} }, // a lower-case accented letter is another byte
    { "b\xc3\xa8" "ne kick", { ebeneKick } },
    // Nothing to look for.
    { "", {} },
    { "  -_. ", {} },
    { "zzz", {} },
};

std::vector<std::string> planOf (const RawDatabase& raw, const SampleBrowserDB::SearchStatement& statement)
{
    std::vector<std::string> details;
    sqlite3_stmt* handle = nullptr;
    if (sqlite3_prepare_v2 (raw.handle, ("EXPLAIN QUERY PLAN " + statement.sql).c_str(), -1, &handle, nullptr) != SQLITE_OK)
        return { sqlite3_errmsg (raw.handle) };
    for (size_t i = 0; i < statement.parameters.size(); ++i)
        sqlite3_bind_text (handle, (int) i + 1, statement.parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step (handle) == SQLITE_ROW)
        details.emplace_back (reinterpret_cast<const char*> (sqlite3_column_text (handle, 3)));
    sqlite3_finalize (handle);
    return details;
}

bool mentions (const std::vector<std::string>& plan, const std::string& text)
{
    for (const auto& line : plan)
        if (line.find (text) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST (SampleBrowserDB, RanksSearchResultsTheSameWithAndWithoutTheIndex)
{
    Library library;
    ASSERT_TRUE (library.db.isFtsReady());

    // A second connection that reads the index as not built yet.
    SampleBrowserDB pending;
    ASSERT_TRUE (pending.open (library.file));
    ASSERT_TRUE (pending.setMeta ("fts_state", "pending"));
    ASSERT_FALSE (pending.isFtsReady());

    for (const auto& row : searchCases)
    {
        SCOPED_TRACE (row.query);
        const auto ready = library.db.searchFiles (row.query, 500);
        EXPECT_EQ (namesOf (ready), row.expected);
        EXPECT_EQ (namesOf (pending.searchFiles (row.query, 500)), row.expected);
        for (const auto& result : ready)
        {
            EXPECT_EQ (result.mtime, 0);
            EXPECT_EQ (result.durationMs, 250);
            EXPECT_EQ (result.isFavourite, result.name == "Crash.wav");
        }
    }
}

TEST (SampleBrowserDB, SearchStopsAtItsLimit)
{
    Library library;
    const struct { const char* query; int limit; size_t expected; } rows[] = {
        { "hi", 0, 0 }, { "hi", -3, 0 }, { "hi", 4, 4 }, { "hi", 5, 5 }, { "hi", 2, 2 }, { "wav", 3, 3 }, { "c", 1, 1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.query) + " limit " + std::to_string (row.limit));
        EXPECT_EQ (library.db.searchFiles (row.query, row.limit).size(), row.expected);
    }
    EXPECT_EQ (namesOf (library.db.searchFiles ("hi", 5)).back(), "Chime.wav") << "the second query fills the rest";
}

TEST (SampleBrowserDB, ReadySearchesAreServedByTheirIndexes)
{
    Library library;
    RawDatabase raw (library.file);
    const struct { const char* query; const char* index; } rows[] = {
        { "k", "idx_sb_files_name_norm" },
        { "hi", "idx_sb_files_name_norm" },
        { "kick", "VIRTUAL TABLE INDEX 0:M" }, // a phrase match on the trigram index
        { "hi hat", "VIRTUAL TABLE INDEX 0:M" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.query);
        const auto statements = SampleBrowserDB::makeSearchStatements (row.query, 500, true);
        ASSERT_FALSE (statements.empty());
        const auto plan = planOf (raw, statements.front());
        EXPECT_TRUE (mentions (plan, row.index)) << ::testing::PrintToString (plan);
        EXPECT_FALSE (mentions (plan, "SCAN f")) << ::testing::PrintToString (plan);
    }
}

TEST (SampleBrowserDB, RewrittenRowsKeepTheirRowidAndAreFoundByNewValues)
{
    Library library;
    RawDatabase raw (library.file);
    const auto rowid = raw.value ("SELECT rowid FROM sb_files WHERE path = '/lib/Drums/Snare.wav'");
    library.db.upsertFile ("/lib/Drums/Snare.wav", "/lib/Drums", "Rimshot.wav", ".wav", 1, 1, 1, 1);
    EXPECT_EQ (raw.value ("SELECT rowid FROM sb_files WHERE path = '/lib/Drums/Snare.wav'"), rowid);
    EXPECT_EQ (namesOf (library.db.searchFiles ("rimshot", 10)), std::vector<std::string> { "Rimshot.wav" });
    EXPECT_TRUE (library.db.searchFiles ("snare", 10).empty());
    EXPECT_TRUE (raw.isConsistent());
}
