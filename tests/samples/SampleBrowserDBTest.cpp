/*
 * Checks the SQLite store of the sample browser through its own methods and, where the tables
 * themselves matter, through a second raw connection to the same file. Databases of older and
 * later versions are put together from SQL pieces and built by the sqlite3 program. The migration
 * test follows one path: build the file, open it, check version and index state, run the backfill
 * if the state is pending, then write and delete while the raw connection watches the index. Other
 * tests hand open a file it must refuse and compare the bytes before and after. Each test makes
 * its own database, in a temporary folder or in memory, so they share no state.
 */
#include "SampleDatabaseFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace BadDatabase = quaro::test::BadDatabase;
using quaro::test::namesOf;
using quaro::test::RawDatabase;
using quaro::test::TemporaryFolder;
using vurn::SampleBrowserDB;

namespace
{
/** Builds a database file with the sqlite3 program, as an older release left it. */
bool runSqliteProgram (const std::string& file, const std::string& sql)
{
    juce::ChildProcess child;
    // The SQL travels as one argument with no shell in between, so its quotes and semicolons need
    // no escaping. A sqlite3 program has to be found on the machine, or start fails and the
    // calling test stops at its ASSERT.
    if (! child.start (juce::StringArray { "sqlite3", juce::String (file), juce::String (sql) }))
        return false;
    child.waitForProcessToFinish (20000);
    return child.getExitCode() == 0;
}

// Common to all the old scripts. Both folder rows carry a scan time other than 0, so a migration
// that resets the times can be told from one that leaves them alone.
constexpr const char* oldTables =
    "CREATE TABLE sb_folders (path TEXT PRIMARY KEY, parent TEXT, name TEXT NOT NULL, scanned_at INTEGER NOT NULL);"
    "CREATE TABLE sb_favourites (path TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK(kind IN ('file', 'folder')), added_at INTEGER NOT NULL);"
    "CREATE TABLE sb_user_dirs (path TEXT PRIMARY KEY, name TEXT NOT NULL, added_at INTEGER NOT NULL);"
    "INSERT INTO sb_folders VALUES ('/lib', '', 'lib', 1700000000000), ('/lib/Drums', '/lib', 'Drums', 1700000000000);";

// The oldest shape of the file table. Versions 0 and 1 use it, so their migration has to add
// name_norm and folder_norm as well as fill them.
constexpr const char* filesWithoutNormColumns =
    "CREATE TABLE sb_files (path TEXT PRIMARY KEY, folder TEXT NOT NULL, name TEXT NOT NULL, ext TEXT NOT NULL,"
    " size_bytes INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0, duration_ms INTEGER NOT NULL DEFAULT 0,"
    " sample_rate INTEGER NOT NULL DEFAULT 0);";

// The defaults matter: rows inserted without the two normalised columns get '' there, which is how
// version 2 comes to need a backfill although its columns exist.
constexpr const char* filesWithNormColumns =
    "CREATE TABLE sb_files (path TEXT PRIMARY KEY, folder TEXT NOT NULL, name TEXT NOT NULL, ext TEXT NOT NULL,"
    " size_bytes INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0, duration_ms INTEGER NOT NULL DEFAULT 0,"
    " sample_rate INTEGER NOT NULL DEFAULT 0, name_norm TEXT NOT NULL DEFAULT '', folder_norm TEXT NOT NULL DEFAULT '');";

// An early word-tokenised index over the raw name, with a trigger the migration must replace.
constexpr const char* oldWordIndex =
    "CREATE TABLE sb_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE sb_files_fts USING fts5(name, content='sb_files', content_rowid='rowid');"
    "CREATE TRIGGER sb_files_ai AFTER INSERT ON sb_files BEGIN"
    " INSERT INTO sb_files_fts(rowid, name) VALUES (new.rowid, new.name); END;";

// The index stores no text of its own (content='sb_files'), so FTS5 must be given the old values
// to take an entry out. That is why the delete trigger passes old.name_norm and old.folder_norm,
// and why the update trigger deletes with the old values before it inserts the new ones.
constexpr const char* trigramIndex =
    "CREATE TABLE sb_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE INDEX idx_sb_files_name_norm ON sb_files(name_norm COLLATE NOCASE);"
    "CREATE VIRTUAL TABLE sb_files_fts USING fts5(name_norm, folder_norm, content='sb_files', content_rowid='rowid', tokenize='trigram');"
    "CREATE TRIGGER sb_files_ai AFTER INSERT ON sb_files BEGIN"
    " INSERT INTO sb_files_fts(rowid, name_norm, folder_norm) VALUES (new.rowid, new.name_norm, new.folder_norm); END;"
    "CREATE TRIGGER sb_files_ad AFTER DELETE ON sb_files BEGIN"
    " INSERT INTO sb_files_fts(sb_files_fts, rowid, name_norm, folder_norm) VALUES('delete', old.rowid, old.name_norm, old.folder_norm); END;"
    "CREATE TRIGGER sb_files_au AFTER UPDATE ON sb_files BEGIN"
    " INSERT INTO sb_files_fts(sb_files_fts, rowid, name_norm, folder_norm) VALUES('delete', old.rowid, old.name_norm, old.folder_norm);"
    " INSERT INTO sb_files_fts(rowid, name_norm, folder_norm) VALUES (new.rowid, new.name_norm, new.folder_norm); END;";

// Names just the columns that both shapes of sb_files have, so the same rows fit versions 0, 1 and
// 2.
constexpr const char* rawRows =
    "INSERT INTO sb_files (path, folder, name, ext) VALUES"
    " ('/lib/Drums/Kick 01.wav', '/lib/Drums', 'Kick 01.wav', '.wav'),"
    " ('/lib/Drums/Hi-Hat_02.wav', '/lib/Drums', 'Hi-Hat_02.wav', '.wav');";

// The same two files with their search text already worked out: 'Hi-Hat_02.wav' loses '-', '_' and
// '.' and turns to lower case, giving 'hihat02wav', and '/lib/Drums' becomes 'libdrums'.
constexpr const char* normalisedRows =
    "INSERT INTO sb_files (path, folder, name, ext, name_norm, folder_norm) VALUES"
    " ('/lib/Drums/Kick 01.wav', '/lib/Drums', 'Kick 01.wav', '.wav', 'kick01wav', 'libdrums'),"
    " ('/lib/Drums/Hi-Hat_02.wav', '/lib/Drums', 'Hi-Hat_02.wav', '.wav', 'hihat02wav', 'libdrums');";

// One old database: the script that builds it and the index state expected right after open,
// before a backfill has run.
struct MigrationCase
{
    const char* name;
    std::string script;
    const char* ftsStateAfterOpen;
};

// The pieces are joined in a fixed order. The index and its triggers come before the rows, so that
// the inserts fill the index, and the version row comes last because sb_meta is created by the
// index piece.
std::vector<MigrationCase> migrationCases()
{
    // No index piece means no sb_meta table either, so there is no version to read and open has to
    // take the file as version 0.
    const std::string v0 = std::string (oldTables) + filesWithoutNormColumns + rawRows;
    const std::string v1 = std::string (oldTables) + filesWithoutNormColumns + oldWordIndex + rawRows
                         + "INSERT INTO sb_meta VALUES ('schema_version', '1');";
    // The normalised columns are present but hold '', and the index is still the one over raw
    // names, so this version also ends up pending.
    const std::string v2 = std::string (oldTables) + filesWithNormColumns + oldWordIndex + rawRows
                         + "INSERT INTO sb_meta VALUES ('schema_version', '2');";
    // The one script whose normalised text and trigram index are already complete. Its 'ready'
    // state must survive the migration, which spares it a backfill.
    const std::string v3 = std::string (oldTables) + filesWithNormColumns + trigramIndex + normalisedRows
                         + "INSERT INTO sb_meta VALUES ('schema_version', '3'), ('fts_state', 'ready');";
    return { { "version 0 (no meta)", v0, "pending" },
             { "version 1", v1, "pending" },
             { "version 2", v2, "pending" },
             { "version 3", v3, "ready" } };
}
} // namespace

//==============================================================================
TEST (SampleBrowserDB, NormalisesLikeTheSqlFunction)
{
    // The accented name is split into two literals because a hex escape takes in all hex digits
    // that follow: in "\x89cole" the c would become part of the escape. The expected value shows
    // that lower case is applied to ASCII letters and not to the two bytes of the capital.
    const struct { std::string input, expected; } rows[] = {
        { "Hi-Hat_01.wav", "hihat01wav" },
        { " .,;-_!?()[]", "" },
        { "\xc3\x89" "cole Kick", "\xc3\x89" "colekick" }, // the accented capital keeps its bytes
        { "A\tB\nC", "abc" },
        { "123", "123" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.input);
        EXPECT_EQ (SampleBrowserDB::normalizeForSearch (row.input), row.expected);
    }

    // Before the index is ready, searches normalise the stored names in SQL; the two must agree.
    TemporaryFolder temp;
    SampleBrowserDB db;
    ASSERT_TRUE (db.open (temp.path ("n.db")));
    db.upsertFile ("/x/1", "/x", "Hi-Hat_01.wav", ".wav", 0, 0, 0, 0);
    // Put back to pending by hand, since a new database starts out ready. The second connection is
    // opened after this because a connection that has once seen ready keeps that answer.
    db.setMeta ("fts_state", "pending");
    SampleBrowserDB fresh;
    ASSERT_TRUE (fresh.open (temp.path ("n.db")));
    // The query is normalised to "hihat" and has to match "hihat01wav", which the SQL side derives
    // from the stored name.
    EXPECT_EQ (namesOf (fresh.searchFiles ("HIHAT", 10)), std::vector<std::string> { "Hi-Hat_01.wav" });
}

TEST (SampleBrowserDB, NewFileIsCurrentAndReopeningChangesNothing)
{
    TemporaryFolder temp;
    const auto file = temp.path ("quaro.db");
    {
        // The inner scope closes this connection before the file is opened again, so the second
        // part reads what was really stored.
        SampleBrowserDB db;
        ASSERT_TRUE (db.open (file));
        EXPECT_EQ (db.getMeta ("schema_version"), "4");
        EXPECT_EQ (db.getMeta ("fts_state"), "ready");
        EXPECT_TRUE (db.isFtsReady());
        db.upsertFolder ("/lib", "", "lib", 1234000);
    }
    SampleBrowserDB again;
    ASSERT_TRUE (again.open (file));
    // A migration sets scan times to 0, so finding 1234000 here shows that opening a current file
    // did not run one.
    EXPECT_EQ (again.getScannedAt ("/lib"), 1234000);
    RawDatabase raw (file);
    // WAL mode is recorded in the database file, which is why a separate connection can see that
    // the first one turned it on.
    EXPECT_EQ (raw.value ("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE (raw.isConsistent());
}

TEST (SampleBrowserDB, UnopenableFileAnswersFalseEverywhere)
{
    // Calls on a store that failed to open must answer with their own kind of failure: false, an
    // empty list or no value. The missing optional from toggleFavourite matters, because false
    // there means "written, and no longer a favourite".
    SampleBrowserDB db;
    EXPECT_FALSE (db.open ("/nonexistent-folder/for/sure/quaro.db"));
    EXPECT_FALSE (db.isOpen());
    EXPECT_EQ (db.lastError(), "database not open");
    EXPECT_FALSE (db.setMeta ("a", "b"));
    EXPECT_FALSE (db.beginTransaction());
    EXPECT_FALSE (db.toggleFavourite ("/a", false).has_value());
    EXPECT_TRUE (db.searchFiles ("kick", 10).empty());
    EXPECT_TRUE (db.getUserDirectories().empty());
}

TEST (SampleBrowserDB, InMemoryDatabaseIsCompleteAndForgotten)
{
    SampleBrowserDB db;
    ASSERT_TRUE (db.open (":memory:"));
    EXPECT_EQ (db.getMeta ("schema_version"), "4");
    db.upsertFile ("/a/k.wav", "/a", "k.wav", ".wav", 1, 2, 3, 4);
    // Opening again on the same object drops the old connection, and each ":memory:" connection
    // has a database of its own, so the file row added above is gone.
    ASSERT_TRUE (db.open (":memory:"));
    EXPECT_TRUE (db.getFolderContents ("/a").files.empty());
}

//==============================================================================
TEST (SampleBrowserDB, MigratesEveryOlderVersion)
{
    for (const auto& migration : migrationCases())
    {
        SCOPED_TRACE (migration.name);
        TemporaryFolder temp;
        const auto file = temp.path ("old.db");
        ASSERT_TRUE (runSqliteProgram (file, migration.script));

        SampleBrowserDB db;
        ASSERT_TRUE (db.open (file)) << db.lastError();
        EXPECT_EQ (db.getMeta ("schema_version"), "4");
        EXPECT_EQ (db.getMeta ("fts_state"), migration.ftsStateAfterOpen);
        // The script stored 1700000000000 for this folder. The migration turns it into 0, the
        // value that getScannedAt also gives for a folder without a row.
        EXPECT_EQ (db.getScannedAt ("/lib/Drums"), 0) << "every folder is scanned again";

        // Before the backfill, searches read the stored names themselves.
        EXPECT_EQ (namesOf (db.searchFiles ("kick", 10)), std::vector<std::string> { "Kick 01.wav" });

        // True for versions 0 to 2. Version 3 is ready after open and skips the backfill, yet it
        // has to pass the same checks that follow.
        if (! db.isFtsReady())
        {
            ASSERT_TRUE (db.runFtsBackfill());
        }
        EXPECT_EQ (db.getMeta ("fts_state"), "ready");

        // Stays open through the writes below, so the checks see what another connection sees
        // after each step.
        RawDatabase raw (file);
        EXPECT_EQ (raw.column ("SELECT name_norm FROM sb_files ORDER BY name_norm"),
                   (std::vector<std::string> { "hihat02wav", "kick01wav" }));
        EXPECT_TRUE (raw.isConsistent());

        // Upserts (new and in place) and deletes keep the index whole.
        db.upsertFile ("/lib/Drums/Kick 01.wav", "/lib/Drums", "Thump 01.wav", ".wav", 10, 0, 0, 0);
        // A new row one folder further down, there to show that the clearing below reaches
        // subfolders.
        db.upsertFile ("/lib/Drums/Sub/Clap.wav", "/lib/Drums/Sub", "Clap.wav", ".wav", 10, 0, 0, 0);
        db.upsertFolder ("/lib/Drums/Sub", "/lib/Drums", "Sub", 0);
        EXPECT_TRUE (raw.isConsistent());
        EXPECT_EQ (namesOf (db.searchFiles ("thump", 10)), std::vector<std::string> { "Thump 01.wav" });
        // The path of this row still ends in "Kick 01.wav", but the upsert changed its name. No
        // hit means that the old index entry was removed and that the file's path is not searched.
        EXPECT_TRUE (db.searchFiles ("kick", 10).empty());

        db.clearFolderSubtree ("/lib/Drums");
        EXPECT_TRUE (raw.isConsistent());
        EXPECT_TRUE (db.searchFiles ("clap", 10).empty());
        // Three rows have gone: the renamed kick, the hi-hat and the clap in the subfolder.
        EXPECT_EQ (raw.value ("SELECT count(*) FROM sb_files"), "0");
    }
}

TEST (SampleBrowserDB, LaterVersionIsLeftAsItIs)
{
    TemporaryFolder temp;
    const auto file = temp.path ("future.db");
    ASSERT_TRUE (runSqliteProgram (file, std::string (oldTables) + filesWithNormColumns + trigramIndex + normalisedRows
                                             + "INSERT INTO sb_meta VALUES ('schema_version', '7'), ('fts_state', 'ready');"));
    // Taken before open, so that a write made by open or by close would show up in the comparison
    // below.
    const auto before = BadDatabase::bytesOf (file);

    // A later layout may mean anything by its tables: not one byte is written.
    SampleBrowserDB db;
    EXPECT_FALSE (db.open (file));
    EXPECT_EQ (db.getOpenFailure(), SampleBrowserDB::OpenFailure::newerSchema);
    EXPECT_FALSE (db.isOpen());
    // Close is called although open failed. It must be harmless then, and it comes before the
    // bytes are compared so that it is covered too.
    db.close();
    EXPECT_EQ (BadDatabase::bytesOf (file), before);
    RawDatabase raw (file);
    EXPECT_EQ (raw.value ("SELECT value FROM sb_meta WHERE key = 'schema_version'"), "7");
    // The scan time is the one from the script, so the reset that older versions go through was
    // not applied.
    EXPECT_EQ (raw.value ("SELECT scanned_at FROM sb_folders WHERE path = '/lib/Drums'"), "1700000000000");
}

TEST (SampleBrowserDB, FileItCannotUseIsNotKeptOpenAndNotWritten)
{
    using Failure = SampleBrowserDB::OpenFailure;
    using Holder = std::shared_ptr<void>;
    // One kind of file that open must refuse, with the reason it should give. The cases differ in
    // what has to stay alive during the attempt, which is why make returns a holder; it is empty
    // when the state lies in the file alone.
    struct Row
    {
        const char* name;
        /** Makes the file; what it returns lives while the file is opened. */
        std::function<Holder (const std::string&)> make;
        // Callers pick their reaction by this reason, so a plain false from open is not enough for
        // the test.
        Failure expected;
    };
    const Row rows[] = {
        { "noise", [] (const std::string& f) { BadDatabase::writeGarbage (f, 64 * 1024); return Holder(); }, Failure::unreadable },
        { "a short text", [] (const std::string& f) { juce::File (f).replaceWithText ("not a database"); return Holder(); },
          Failure::unreadable },
        { "damaged from page 3 on", [] (const std::string& f) { BadDatabase::writeDamagedFromPage (f, 3, 300); return Holder(); },
          Failure::unreadable },
        { "a newer schema", [] (const std::string& f) { BadDatabase::writeNewerSchema (f, 7); return Holder(); },
          Failure::newerSchema },
        { "a meta table of another layout",
          [] (const std::string& f)
          {
              // The table has the expected name, but its columns are name and setting instead of
              // key and value. This must count as a newer schema and not as damage, or a readable
              // file would be treated as a broken one.
              EXPECT_TRUE (RawDatabase (f).run ("CREATE TABLE sb_meta (name TEXT PRIMARY KEY, setting TEXT);"
                                                "INSERT INTO sb_meta VALUES ('schema_version', '5');"));
              return Holder();
          },
          Failure::newerSchema },
        { "locked by another connection",
          [] (const std::string& f)
          {
              { SampleBrowserDB db; db.open (f); }
              // The database is created and closed first, so the lock is the one thing wrong with
              // it. A shared_ptr to void still destroys the object as the type it was made with,
              // which lets one Holder type carry a lock here and a read-only guard below.
              auto lock = std::make_shared<BadDatabase::ExclusiveLock> (f);
              EXPECT_TRUE (lock->locked);
              return Holder (lock);
          },
          Failure::locked },
        { "read-only",
          [] (const std::string& f)
          {
              { SampleBrowserDB db; db.open (f); }
              auto readOnly = std::make_shared<BadDatabase::ReadOnlyFiles> (f);
              EXPECT_TRUE (readOnly->holds());
              return Holder (readOnly);
          },
          Failure::readOnly },
        { "a folder", [] (const std::string& f) { juce::File (f).createDirectory(); return Holder(); }, Failure::unavailable },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TemporaryFolder temp;
        const auto file = temp.path ("quaro.db");
        // Keeps the lock or the read-only state in force until the reset further down. Ignoring
        // the return value would end it before open is tried.
        auto holder = row.make (file);
        const auto before = BadDatabase::bytesOf (file);

        SampleBrowserDB db;
        EXPECT_FALSE (db.open (file));
        EXPECT_EQ (db.getOpenFailure(), row.expected);
        EXPECT_FALSE (db.isOpen());
        EXPECT_EQ (db.lastError(), "database not open");
        EXPECT_FALSE (db.setMeta ("a", "b"));
        db.close();
        // Released after the store is closed and before the bytes are read back.
        holder.reset();
        EXPECT_EQ (BadDatabase::bytesOf (file), before);
    }
}

TEST (SampleBrowserDB, DamageAnywhereIsFoundByTheReadCheck)
{
    // Pages 2 and 3 hold the meta table, which open reads; later pages hold the
    // folders, the files and their indexes, which only the check reads.
    for (const int firstBadPage : { 3, 6, 20 })
    {
        SCOPED_TRACE (firstBadPage);
        TemporaryFolder temp;
        const auto file = temp.path ("quaro.db");
        BadDatabase::writeDamagedFromPage (file, firstBadPage, 300);

        SampleBrowserDB db;
        // With page 3 damaged open itself must fail. With 6 or 20 it may succeed, and then the
        // check has to find the damage.
        if (db.open (file))
        {
            EXPECT_GT (firstBadPage, 3);
            EXPECT_FALSE (db.checkReadable());
        }
        // Both ways lead to the same end: a failed check closes the database and sets the same
        // reason as a failed open.
        EXPECT_EQ (db.getOpenFailure(), SampleBrowserDB::OpenFailure::unreadable);
        EXPECT_FALSE (db.isOpen());
    }

    // The opposite case: on an intact database the check passes and leaves the connection open.
    TemporaryFolder temp;
    SampleBrowserDB healthy;
    ASSERT_TRUE (healthy.open (temp.path ("quaro.db")));
    EXPECT_TRUE (healthy.checkReadable());
    EXPECT_TRUE (healthy.isOpen());
}

TEST (SampleBrowserDB, PendingStateIsNoticedOnceAnotherConnectionFillsTheIndex)
{
    TemporaryFolder temp;
    const auto file = temp.path ("old.db");
    ASSERT_TRUE (runSqliteProgram (file, std::string (oldTables) + filesWithoutNormColumns + rawRows));

    // Both connections start out pending on the same file. The reader has to look at the stored
    // state again on each question until the answer is ready.
    SampleBrowserDB reader, filler;
    ASSERT_TRUE (reader.open (file));
    ASSERT_TRUE (filler.open (file));
    EXPECT_FALSE (reader.isFtsReady());
    ASSERT_TRUE (filler.runFtsBackfill());
    EXPECT_TRUE (reader.isFtsReady());
    // Sets the stored state back behind the reader's back. That it still answers ready shows that
    // the state is no longer read once it has been seen as ready.
    RawDatabase (file).run ("UPDATE sb_meta SET value = 'pending' WHERE key = 'fts_state'");
    EXPECT_TRUE (reader.isFtsReady()) << "a ready answer is kept";
}

//==============================================================================
TEST (SampleBrowserDB, FolderRowsFavouritesAndUserFolders)
{
    SampleBrowserDB db;
    ASSERT_TRUE (db.open (":memory:"));

    // The two folders "b" and "B" differ in case alone and must stay separate rows. The folder
    // "deep" and its file lie two levels down, so they must not appear in the listing of "/lib".
    db.upsertFolder ("/lib", "", "lib", 5000);
    db.upsertFolder ("/lib/b", "/lib", "b", 0);
    db.upsertFolder ("/lib/B", "/lib", "B", 0);
    db.upsertFolder ("/lib/b/deep", "/lib/b", "deep", 0);
    db.upsertFile ("/lib/z.wav", "/lib", "z.wav", ".wav", 11, 22, 33, 44100);
    db.upsertFile ("/lib/A.wav", "/lib", "A.wav", ".wav", 1, 2, 3, 48000);
    db.upsertFile ("/lib/b/deep/x.wav", "/lib/b/deep", "x.wav", ".wav", 0, 0, 0, 0);

    EXPECT_EQ (db.toggleFavourite ("/lib/z.wav", false), std::optional<bool> (true));
    EXPECT_EQ (db.toggleFavourite ("/lib/b", true), std::optional<bool> (true));

    const auto contents = db.getFolderContents ("/lib");
    // Direct children only, sorted by name and not by order of insertion. In a file row the
    // favourite flag stands before the four numbers, which come back in the order upsertFile took
    // them.
    const SampleBrowserDB::FolderContents expected {
        { { "/lib/B", "B", false }, { "/lib/b", "b", true } },
        { { "/lib/A.wav", "A.wav", ".wav", false, 1, 2, 3, 48000 }, { "/lib/z.wav", "z.wav", ".wav", true, 11, 22, 33, 44100 } }
    };
    EXPECT_EQ (contents, expected);

    // Newest first; rows of one millisecond in reverse order of insertion.
    EXPECT_EQ (db.getAllFavourites(), (std::vector<SampleBrowserDB::FavouriteRow> { { "/lib/b", 1 }, { "/lib/z.wav", 0 } }));
    // The folder was added with true and is removed with false: taking a favourite away goes by
    // the path, and the kind plays no part.
    EXPECT_EQ (db.toggleFavourite ("/lib/b", false), std::optional<bool> (false));
    EXPECT_FALSE (db.isFavourite ("/lib/b"));

    EXPECT_TRUE (db.addUserDirectory ("/u1", "One"));
    EXPECT_TRUE (db.addUserDirectory ("/u2", "Two"));
    // Adding a known path succeeds but changes nothing. The name stays "One", and the row keeps
    // its place behind "/u2" in the list, which runs from newest to oldest.
    EXPECT_TRUE (db.addUserDirectory ("/u1", "Renamed"));
    EXPECT_EQ (db.getUserDirectories(), (std::vector<SampleBrowserDB::UserDirectoryRow> { { "/u2", "Two" }, { "/u1", "One" } }));
    db.removeUserDirectory ("/u2");
    EXPECT_EQ (db.getUserDirectories().size(), 1u);

    db.clearFolderSubtree ("/lib");
    EXPECT_EQ (db.getScannedAt ("/lib"), 5000) << "the folder's own row stays";
    EXPECT_EQ (db.getFolderContents ("/lib"), SampleBrowserDB::FolderContents {});
    EXPECT_TRUE (db.getFolderContents ("/lib/b/deep").files.empty());
    // Unlike clearFolderSubtree, this also removes the folder's own row, so its scan time goes
    // from 5000 to 0.
    db.removeFolderTree ("/lib");
    EXPECT_EQ (db.getScannedAt ("/lib"), 0);
}

TEST (SampleBrowserDB, FailedFavouriteWriteIsReportedAsFailed)
{
    TemporaryFolder temp;
    const auto file = temp.path ("fav.db");
    SampleBrowserDB db;
    ASSERT_TRUE (db.open (file));

    RawDatabase other (file);
    // The trigger makes the insert fail inside SQLite while the database stays open and readable,
    // which is how a failed write can be told from a closed store.
    ASSERT_TRUE (other.run ("CREATE TRIGGER refuse BEFORE INSERT ON sb_favourites BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_EQ (db.toggleFavourite ("/lib/a.wav", false), std::nullopt);
    EXPECT_FALSE (db.isFavourite ("/lib/a.wav"));
}
