/*
 * Drives the sample browser manager as the page would, and reads the answers from a sink that
 * records each event with its payload. The test thread acts as the message thread: work done in
 * the background reaches the sink when a test runs the dispatch loop, so tests wait with
 * dispatchUntil on an event or on hasBackgroundWork. Most follow the same steps: fill a temporary
 * folder, open the database, clear the sink, make a call, then check which events came and in what
 * order. Raw connections change or read the database from outside to bring about failures and
 * stale rows. Destroying the manager is a step of its own in several tests, since it has to stop
 * running work quickly and send nothing afterwards.
 */
#include "SampleTreeFixture.h"
#include "samples/browser/SampleBrowserManager.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quaro::test;
namespace fs = std::filesystem;

namespace
{
struct ManagerFixture
{
    // JUCE takes the thread that creates the message manager as the message thread, so this must
    // run on the test's own thread.
    ManagerFixture() { juce::MessageManager::getInstance(); }

    std::vector<std::string> eventNames() const { return sink.names(); }

    // Searches from the end and gives null if the event never came. The pointer leads into
    // sink.events, so it must not be used after a clear().
    const RecordingSink::Event* last (const std::string& name) const
    {
        for (auto it = sink.events.rbegin(); it != sink.events.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }

    // Picks by path as well as name, because listings of several folders can be mixed in the sink
    // when scans overlap.
    const RecordingSink::Event* lastListingOf (const std::string& path) const
    {
        for (auto it = sink.events.rbegin(); it != sink.events.rend(); ++it)
            if (it->name == "sampleFolderContents" && it->payload["path"].toString().toStdString() == path)
                return &*it;
        return nullptr;
    }

    // Looks at everything recorded since the last clear(). A test that waits for a second scan of
    // the same folder has to clear the sink first, or the old event ends the wait at once.
    bool scanDone (const std::string& path) const
    {
        for (const auto& e : sink.events)
            if (e.name == "sampleFolderScanDone" && e.payload["path"].toString().toStdString() == path)
                return true;
        return false;
    }

    // The order of these members matters. The paths are derived from temp, and the manager comes
    // last, so it is destroyed first, while the sink it sends to and the folder it works in still
    // exist.
    TemporaryFolder temp;
    fs::path data = temp.path ("data");
    fs::path library = temp.path ("library");
    std::string databaseFile = temp.path ("data/quaro.db");
    RecordingSink sink;
    // Creating data/Samples also creates data, the folder that the database file goes into, before
    // the manager is built.
    std::unique_ptr<SampleBrowserManager> manager = [this]
    {
        fs::create_directories (data / "Samples");
        return std::make_unique<SampleBrowserManager> (sink, data);
    }();
};
} // namespace

TEST (SampleBrowserManager, RootListsFactoryBouncesAndExistingUserFolders)
{
    ManagerFixture f;
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    fs::create_directories (f.library / "one");
    f.manager->userDirectoryChosen (f.library / "one");
    // This folder was never created. It must not show up in the root listing, which the expected
    // list of three paths below confirms.
    f.manager->userDirectoryChosen (f.library / "gone");
    f.manager->userDirectoryChosen (f.library / "one"); // already there: one entry, its first place kept

    // The empty string and "__root__" ask for the same listing, and the answer names it "__root__"
    // in both cases.
    for (const auto* key : { "", "__root__" })
    {
        SCOPED_TRACE (key);
        f.sink.events.clear();
        f.manager->browseFolder (key);
        ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
        const auto& payload = f.sink.events[0].payload;
        EXPECT_EQ (payload["path"].toString(), "__root__");
        // The order is fixed: the factory folder, the bounces, then the user's folders.
        EXPECT_EQ (pathsIn (payload["subfolders"]),
                   (std::vector<std::string> { (f.data / "Samples").generic_string(), (f.data / "Bounces").generic_string(),
                                               (f.library / "one").generic_string() }));
        EXPECT_EQ (payload["subfolders"][0]["name"].toString(), "Quaro Factory");
        EXPECT_EQ (payload["subfolders"][1]["name"].toString(), "Quaro Bounces");
        EXPECT_EQ (payload["files"].size(), 0);
    }

    f.sink.events.clear();
    // Removing a folder sends the new root listing by itself, with no browse call. Two entries
    // remain, so the missing "gone" is still left out.
    f.manager->removeUserDirectory ((f.library / "one").generic_string());
    ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
    EXPECT_EQ (pathsIn (f.sink.events[0].payload["subfolders"]).size(), 2u);
}

TEST (SampleBrowserManager, StaleFolderIsPostedScannedAndThenQuiet)
{
    ManagerFixture f;
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    writeWav (f.library / "Kick.wav", 44100, 22050);
    // A file name full of markup characters, to follow it from the disk through the database into
    // the JSON.
    writeText (f.library / "<script>&'x'.wav");
    const auto path = f.library.generic_string();

    f.manager->browseFolder (path);
    ASSERT_TRUE (dispatchUntil ([&] { return f.scanDone (path); }));
    // The page first gets what the database knows, even if that is nothing, so it has something to
    // show at once. The second listing follows the scan, and the done event comes last.
    EXPECT_EQ (f.eventNames(), (std::vector<std::string> { "sampleFolderContents", "sampleFolderScanning",
                                                           "sampleFolderContents", "sampleFolderScanDone" }));
    EXPECT_EQ (f.sink.events[0].payload["files"].size(), 0);
    const auto& fresh = f.sink.events[2].payload;
    EXPECT_EQ (pathsIn (fresh["files"]), (std::vector<std::string> { path + "/<script>&'x'.wav", path + "/Kick.wav" }));
    // 22050 samples at 44100 per second last half a second, hence 500. Index 1 is Kick.wav,
    // because '<' sorts before 'K'.
    EXPECT_EQ ((int) fresh["files"][1]["durationMs"], 500);
    // Names reach the page as JSON strings, never as markup.
    EXPECT_TRUE (juce::JSON::toString (fresh).contains ("\"name\": \"<script>&'x'.wav\""));
    EXPECT_FALSE (f.sink.events[3].payload.hasProperty ("error"));

    // Unchanged and already posted: silence; a reloaded page gets it again.
    f.sink.events.clear();
    f.manager->browseFolder (path);
    EXPECT_TRUE (f.sink.events.empty());
    // Makes the manager forget what it has already posted. Without this call a reloaded page would
    // stay empty, since the folder itself has not changed.
    f.manager->pageLoaded();
    f.manager->browseFolder (path);
    ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
    EXPECT_EQ (f.sink.events[0].payload["files"].size(), 2);

    // Rows written since the listing went out (a walk of the library that
    // empties and refills the folders below the one it writes): the next
    // open sends what the folder holds now, once.
    RawDatabase (f.databaseFile).value ("DELETE FROM sb_files WHERE name = 'Kick.wav'");
    f.sink.events.clear();
    f.manager->browseFolder (path);
    ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
    // Kick.wav is still on the disk but missing here, which shows that the listing comes from the
    // database rows and that an unchanged folder is not scanned for it.
    EXPECT_EQ (pathsIn (f.sink.events[0].payload["files"]), (std::vector<std::string> { path + "/<script>&'x'.wav" }));
    f.sink.events.clear();
    f.manager->browseFolder (path);
    EXPECT_TRUE (f.sink.events.empty());
}

TEST (SampleBrowserManager, MissingPathsAndFilesListAsEmpty)
{
    ManagerFixture f;
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    writeText (f.library / "a.wav");
    // A path that does not exist and a path that is a file. Both get one empty listing under the
    // path that was asked for, so the page is not left waiting, and no scan is started.
    for (const auto& path : { f.temp.path ("nowhere"), (f.library / "a.wav").string() })
    {
        f.sink.events.clear();
        f.manager->browseFolder (path);
        ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
        EXPECT_EQ (f.sink.events[0].payload["path"].toString().toStdString(), path);
        EXPECT_EQ (f.sink.events[0].payload["subfolders"].size(), 0);
    }
}

TEST (SampleBrowserManager, WithoutADatabaseFoldersAreListedFromDisk)
{
    ManagerFixture f;
    writeText (f.library / "B.wav");
    writeText (f.library / "a.WAV");
    writeText (f.library / "loop.FLAC");
    writeText (f.library / "c.txt");
    fs::create_directories (f.library / "Kits");

    // The parent folder does not exist, so no database can be created there. The manager must go
    // on working without one.
    EXPECT_FALSE (f.manager->open (f.temp.path ("no/such/folder/quaro.db")));
    f.manager->browseFolder (f.library.generic_string());
    ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
    const auto& payload = f.sink.events[0].payload;
    EXPECT_EQ (pathsIn (payload["subfolders"]), std::vector<std::string> { (f.library / "Kits").generic_string() });
    std::vector<std::string> names, exts;
    for (const auto& file : *payload["files"].getArray())
    {
        names.push_back (file["name"].toString().toStdString());
        exts.push_back (file["ext"].toString().toStdString());
    }
    // The order goes by character code, so the capital B comes before the small a. The text file
    // is left out and the folder appears among the subfolders instead.
    EXPECT_EQ (names, (std::vector<std::string> { "B.wav", "a.WAV", "loop.FLAC" }));
    // Extensions are given in lower case while the names keep their spelling, so "a.WAV" has the
    // extension ".wav".
    EXPECT_EQ (exts, (std::vector<std::string> { ".wav", ".wav", ".flac" }));

    f.sink.events.clear();
    f.manager->searchSamples ("kick");
    f.manager->toggleFavourite ("/x.wav", false);
    f.manager->sendFavourites();
    // Three calls give two events: the toggle sends nothing without a database, while the other
    // two answer with empty lists. The favourites arrive first although the search was asked for
    // first.
    ASSERT_TRUE (dispatchUntil ([&] { return f.sink.events.size() == 2; }));
    EXPECT_EQ (f.eventNames(), (std::vector<std::string> { "sampleFavourites", "sampleSearchResults" }));
    EXPECT_EQ (f.sink.events[0].payload["entries"].size(), 0);
    EXPECT_EQ (f.sink.events[1].payload["files"].size(), 0);
}

TEST (SampleBrowserManager, RescanKeepsDeeperFilesSearchable)
{
    //  library/sub/deep/x.wav: a rescan of library forgets everything below it,
    //  and the folders it forgot must be recorded again.
    ManagerFixture f;
    writeText (f.library / "sub" / "deep" / "xylo.wav");
    writeText (f.library / "top.wav");
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    f.manager->userDirectoryChosen (f.library);
    // The first walk has to finish, so that the deep file is recorded before the rescan takes it
    // away.
    ASSERT_TRUE (dispatchUntil ([&] { return ! f.manager->hasBackgroundWork(); }));

    // Gives the folder a time that differs from the one it was scanned with, so the browse below
    // finds it stale and scans it again.
    setMtimeSeconds (f.library, 1'900'000'000);
    const auto path = f.library.generic_string();
    f.manager->browseFolder (path);
    // The end of the folder's own scan is not enough. The folders below it are recorded again by
    // background work, and a search before that could miss the file.
    ASSERT_TRUE (dispatchUntil ([&] { return f.scanDone (path) && ! f.manager->hasBackgroundWork(); }));

    f.sink.events.clear();
    f.manager->searchSamples ("xylo");
    ASSERT_TRUE (dispatchUntil ([&] { return f.last ("sampleSearchResults") != nullptr; }));
    EXPECT_EQ (pathsIn (f.last ("sampleSearchResults")->payload["files"]),
               std::vector<std::string> { path + "/sub/deep/xylo.wav" });
}

TEST (SampleBrowserManager, OnlyTheNewestSearchIsAnswered)
{
    ManagerFixture f;
    writeText (f.library / "kick.wav");
    writeText (f.library / "snare.wav");
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    f.manager->userDirectoryChosen (f.library);
    // Both files have to be in the index before the searches, or an empty result could hide a
    // wrong answer.
    ASSERT_TRUE (dispatchUntil ([&] { return ! f.manager->hasBackgroundWork(); }));

    f.sink.events.clear();
    f.manager->searchSamples ("kick");
    f.manager->searchSamples ("kic");
    f.manager->searchSamples ("snare");
    ASSERT_TRUE (dispatchUntil ([&] { return f.last ("sampleSearchResults") != nullptr; }));
    // Give superseded results every chance to arrive before checking they were dropped.
    f.manager->sendFavourites();
    // Runs the loop past the search result, so that an answer to "kick" or "kic" would be in the
    // sink by now. Both queries match kick.wav, so neither would come back empty.
    ASSERT_TRUE (dispatchUntil ([&] { return f.last ("sampleFavourites") != nullptr; }));
    // Ends the manager before the count, so the list of events can no longer grow.
    f.manager.reset();

    int results = 0;
    for (const auto& e : f.sink.events)
        if (e.name == "sampleSearchResults")
        {
            ++results;
            EXPECT_EQ (e.payload["query"].toString(), "snare");
            EXPECT_EQ (e.payload["files"][0]["name"].toString(), "snare.wav");
        }
    EXPECT_EQ (results, 1);
}

TEST (SampleBrowserManager, FavouriteTogglesReportWhatWasWritten)
{
    ManagerFixture f;
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    // The rows build on each other in one database: add, remove, then an add that is refused. The
    // last one starts from "not a favourite", so the toggle is an insert and meets the trigger;
    // the state reported is still false, with ok false.
    const struct { bool refuseWrites; bool expectedFavourite; bool expectedOk; } rows[] = {
        { false, true, true }, { false, false, true }, { true, false, false },
    };
    for (const auto& row : rows)
    {
        if (row.refuseWrites)
            RawDatabase (f.databaseFile).run ("CREATE TRIGGER refuse BEFORE INSERT ON sb_favourites "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        f.sink.events.clear();
        f.manager->toggleFavourite ("/lib/a.wav", true);
        ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFavouriteToggled" });
        const auto& payload = f.sink.events[0].payload;
        EXPECT_EQ (payload["path"].toString(), "/lib/a.wav");
        // The second argument of toggleFavourite decides the kind: true is sent as "folder".
        EXPECT_EQ (payload["kind"].toString(), "folder");
        EXPECT_EQ ((bool) payload["isFavourite"], row.expectedFavourite);
        EXPECT_EQ ((bool) payload["ok"], row.expectedOk);
    }
}

TEST (SampleBrowserManager, ShutdownStopsAScanAndABackfillPauseAtOnce)
{
    ManagerFixture f;
    // Enough files for the scan to be still running when the manager is destroyed below.
    writeNumberedFiles (f.library, "k", 1500, 44100);

    // A file whose index must be rebuilt, and whose rebuild fails, so the backfill pauses.
    {
        vurn::SampleBrowserDB db;
        ASSERT_TRUE (db.open (f.databaseFile));
        db.upsertFile ("/old/a.wav", "/old", "a.wav", ".wav", 0, 0, 0, 0);
        db.setMeta ("fts_state", "pending");
        RawDatabase raw (f.databaseFile);
        // Empties the normalised name so the backfill has a row to fill. It has to run before the
        // trigger exists, because it is an update of the same table.
        ASSERT_TRUE (raw.run ("UPDATE sb_files SET name_norm = ''"));
        // Refuses updates but not inserts: the backfill fails and pauses, while the scan can still
        // add its new rows.
        ASSERT_TRUE (raw.run ("CREATE TRIGGER refuse BEFORE UPDATE ON sb_files BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }

    ASSERT_TRUE (f.manager->open (f.databaseFile));
    f.manager->browseFolder (f.library.generic_string());
    RawDatabase observer (f.databaseFile);
    // Waits for the first rows of the library, which proves that the scan is under way. The row
    // under "/old" was there from the start and must not count.
    ASSERT_TRUE (dispatchUntil ([&] { return observer.value ("SELECT count(*) FROM sb_files WHERE folder <> '/old'") != "0"; }));
    const auto eventsBefore = f.sink.events.size();

    const auto start = std::chrono::steady_clock::now();
    // Destruction has to interrupt the scan and the waiting backfill. Sleeping out the pause or
    // finishing the scan would break the limit of 300 ms below.
    f.manager.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // Gives anything that was posted before the manager went away a chance to run, so a late event
    // would be noticed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_LT (took, std::chrono::milliseconds (300));
    // A finished scan would leave 1500 new rows and the old one, 1501 in all. Fewer means that it
    // stopped part of the way.
    EXPECT_LT (std::stoi (observer.value ("SELECT count(*) FROM sb_files")), 1501);
    EXPECT_EQ (f.sink.events.size(), eventsBefore) << "nothing is sent after shutdown";
}

TEST (SampleBrowserManager, ScansSearchesAndShutdownOverlap)
{
    // Run under ThreadSanitizer too: every worker, the scanner and the message
    // thread share the connections while the manager goes away mid-work.
    ManagerFixture f;
    // Two of the folders lie inside others in the list, so scans of a parent and of its child
    // overlap.
    const char* const folders[] = { "a", "b", "c", "a/deep", "b/deep" };
    for (const auto* folder : folders)
        writeNumberedFiles (f.library / folder, "kick", 150);
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    f.manager->userDirectoryChosen (f.library);

    for (int round = 0; round < 10; ++round)
    {
        for (const auto* folder : folders)
            f.manager->browseFolder ((f.library / folder).generic_string());
        f.manager->searchSamples ("kick" + std::to_string (round));
        f.manager->toggleFavourite ((f.library / "a").generic_string(), true);
        // Short on purpose: 5 ms lets some results through and leaves other work running when the
        // next round starts.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    // Earlier rounds may be answered while they are the newest; the last one always is.
    ASSERT_TRUE (dispatchUntil ([&]
    {
        // Checks the query as well, because answers from earlier rounds may already be in the
        // sink.
        const auto* results = f.last ("sampleSearchResults");
        return results != nullptr && results->payload["query"].toString() == "kick9";
    }));

    const auto eventsBefore = f.sink.events.size();
    const auto start = std::chrono::steady_clock::now();
    // Scans may still be running here, which is the point. The checks after it require a quick end
    // and silence.
    f.manager.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (500));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (f.sink.events.size(), eventsBefore);
}

//=======================================================================
namespace
{
/** Samples/A, B and C holding 5, 3 and 49 WAV files. */
struct LibraryOfThreeFolders
{
    // Expects the Samples folder of the manager under test and fills it with WAV files before that
    // manager opens its database.
    explicit LibraryOfThreeFolders (const fs::path& samples)
    {
        for (const auto& [name, count] : folders)
            writeNumberedFiles (samples / name, "hit", count, 44100);
    }

    // The three counts differ, so a listing filled from the wrong folder is noticed. Together they
    // make 57 files.
    static constexpr std::pair<const char*, int> folders[] = { { "A", 5 }, { "B", 3 }, { "C", 49 } };
};

using Holder = std::shared_ptr<void>;
using MakeDatabase = std::function<Holder (const std::string& file)>;

// Finds the copies that the manager puts beside the database under the name quaro.db.corrupt- and
// an ending. It looks in this folder alone and gives an empty list if nothing was set aside.
std::vector<juce::File> setAsideCopies (const fs::path& folder)
{
    const auto found = juce::File (folder.string()).findChildFiles (juce::File::findFiles, false, "quaro.db.corrupt-*");
    return { found.begin(), found.end() };
}

// Empties the sink first, so events from earlier steps are lost. If nothing is sent it returns an
// empty var, and the comparison in the calling test fails instead of reading past the end.
juce::var rootListing (ManagerFixture& f)
{
    f.sink.events.clear();
    f.manager->browseFolder ("__root__");
    return f.sink.events.empty() ? juce::var() : f.sink.events.back().payload;
}
} // namespace

TEST (SampleBrowserManager, UnreadableDatabaseIsSetAsideAndRebuiltByTheScans)
{
    // Damage from page 3 stops the open itself, while page 6 lies beyond what open reads, so the
    // manager has to run the full read check to notice it.
    const struct { const char* name; MakeDatabase make; } rows[] = {
        { "noise", [] (const std::string& file) { BadDatabase::writeGarbage (file, 64 * 1024); return Holder(); } },
        { "damaged from page 3 on", [] (const std::string& file) { BadDatabase::writeDamagedFromPage (file, 3, 300); return Holder(); } },
        { "damaged from page 6 on", [] (const std::string& file) { BadDatabase::writeDamagedFromPage (file, 6, 300); return Holder(); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ManagerFixture f;
        const LibraryOfThreeFolders library (f.data / "Samples");
        row.make (f.databaseFile);
        // Kept before the manager sees the file, to prove later that the copy set aside is the
        // same byte for byte.
        const auto unreadable = BadDatabase::bytesOf (f.databaseFile);

        // Open succeeds although the file was useless, because a new database has taken its place.
        // The index state is what tells the page about it.
        ASSERT_TRUE (f.manager->open (f.databaseFile));
        EXPECT_EQ (f.manager->getIndexState(), SampleBrowserManager::IndexState::rebuilt);
        EXPECT_EQ (rootListing (f)["index"].toString(), "rebuilt");

        const auto copies = setAsideCopies (f.data);
        ASSERT_EQ (copies.size(), 1u);
        EXPECT_EQ (BadDatabase::bytesOf (copies[0]), unreadable) << "what the user had stays on disk";

        // Folders opened while the rebuild walks the library, then once it is done.
        for (const auto& [name, count] : LibraryOfThreeFolders::folders)
            f.manager->browseFolder ((f.data / "Samples" / name).generic_string());
        // Waits for the rebuild to end, so the second round of browsing meets a complete database.
        ASSERT_TRUE (dispatchUntil ([&] { return ! f.manager->hasBackgroundWork(); }));

        for (const auto& [name, count] : LibraryOfThreeFolders::folders)
        {
            SCOPED_TRACE (name);
            const auto path = (f.data / "Samples" / name).generic_string();
            f.manager->browseFolder (path);
            // Gives -1 if the folder was never listed, to keep that apart from a listing with no
            // files. The sink is not cleared before this: a folder whose final listing is already
            // posted stays silent when browsed again, and then the earlier listing is the one to
            // count.
            const auto filesListed = [&]
            {
                const auto* listing = f.lastListingOf (path);
                return listing == nullptr ? -1 : (int) listing->payload["files"].size();
            };
            EXPECT_TRUE (dispatchUntil ([&] { return filesListed() == count; }))
                << "the newest listing holds " << filesListed() << " files";
        }
        ASSERT_TRUE (dispatchUntil ([&] { return ! f.manager->hasBackgroundWork(); }));
        f.manager.reset();
        // Read after the manager is gone, so no scan is still writing. 5, 3 and 49 files give 57
        // rows, with none missing and none counted twice.
        EXPECT_EQ (RawDatabase (f.databaseFile).value ("SELECT count(*) FROM sb_files"), "57");
    }
}

TEST (SampleBrowserManager, DatabaseItMustNotTouchIsLeftAloneAndFoldersAreListedFromDisk)
{
    // filesLeft is the number of file rows the database already holds before the manager tries it,
    // and it must be the same at the end.
    const struct { const char* name; MakeDatabase make; const char* filesLeft; } rows[] = {
        { "locked by another connection",
          [] (const std::string& file)
          {
              { vurn::SampleBrowserDB db; db.open (file); }
              auto lock = std::make_shared<BadDatabase::ExclusiveLock> (file);
              EXPECT_TRUE (lock->locked);
              return Holder (lock);
          },
          "0" },
        { "read-only",
          [] (const std::string& file)
          {
              { vurn::SampleBrowserDB db; db.open (file); }
              auto readOnly = std::make_shared<BadDatabase::ReadOnlyFiles> (file);
              EXPECT_TRUE (readOnly->holds());
              return Holder (readOnly);
          },
          "0" },
        { "a newer schema", [] (const std::string& file) { BadDatabase::writeNewerSchema (file, 7); return Holder(); }, "7" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ManagerFixture f;
        const LibraryOfThreeFolders library (f.data / "Samples");
        // The fixture has already built a manager. It has to go before the file is locked or made
        // read-only, and a new one is built afterwards.
        f.manager.reset();
        auto holder = row.make (f.databaseFile);
        const auto before = BadDatabase::bytesOf (f.databaseFile);
        // Made now, so that its threads share this thread's view of the files.
        f.manager = std::make_unique<SampleBrowserManager> (f.sink, f.data);

        EXPECT_FALSE (f.manager->open (f.databaseFile));
        // These files are not broken, so they must not be replaced. The state is unavailable and
        // not rebuilt, and the page is told so through the root listing.
        EXPECT_EQ (f.manager->getIndexState(), SampleBrowserManager::IndexState::unavailable);
        EXPECT_EQ (rootListing (f)["index"].toString(), "unavailable");

        for (const auto& [name, count] : LibraryOfThreeFolders::folders)
        {
            SCOPED_TRACE (name);
            f.sink.events.clear();
            f.manager->browseFolder ((f.data / "Samples" / name).generic_string());
            // One listing per folder and no scan events: without a database there is nowhere to
            // store a scan, so the files are read straight from the disk.
            ASSERT_EQ (f.eventNames(), std::vector<std::string> { "sampleFolderContents" });
            EXPECT_EQ ((int) f.sink.events[0].payload["files"].size(), count);
        }
        EXPECT_FALSE (f.manager->hasBackgroundWork());
        // The manager goes while the lock or the read-only state still holds, and the holder is
        // released after it so that the file can be read for the comparison.
        f.manager.reset();
        holder.reset();

        // Setting the file aside is kept for unreadable databases. Moving one that is locked or
        // newer would take away data that is still good.
        EXPECT_TRUE (setAsideCopies (f.data).empty());
        EXPECT_EQ (BadDatabase::bytesOf (f.databaseFile), before);
        EXPECT_EQ (RawDatabase (f.databaseFile).value ("SELECT count(*) FROM sb_files"), row.filesLeft);
    }
}

TEST (SampleBrowserManager, ARefreshListsWhatWasWrittenInTheSecondOfTheLastScan)
{
    // The file system keeps a folder's time to the second: a take written in
    // the second of the folder's last scan leaves it looking up to date.
    ManagerFixture f;
    ASSERT_TRUE (f.manager->open (f.databaseFile));
    const auto bounces = f.manager->getBouncesFolderPath();
    writeWav (fs::path (bounces) / "take_1.wav", 44100, 4410);
    f.manager->browseFolder (bounces);
    ASSERT_TRUE (dispatchUntil ([&] { return f.scanDone (bounces); }));
    // The time the folder had when it was scanned. It is put back after each later write that
    // should go unnoticed.
    const auto scannedTime = fs::last_write_time (bounces);

    writeWav (fs::path (bounces) / "take_2.wav", 44100, 4410);
    // Writing take_2 moved the folder's time on. Setting it back gives the same picture as a write
    // within the second of the scan, without depending on the clock.
    fs::last_write_time (bounces, scannedTime);

    f.sink.events.clear();
    f.manager->browseFolder (bounces);
    EXPECT_TRUE (f.sink.events.empty()) << "a browse trusts the folder's time";

    // Refreshing scans whatever the folder's time says, which is what brings take_2 into the
    // listing after the browse missed it.
    f.manager->refreshFolder (bounces);
    ASSERT_TRUE (dispatchUntil ([&] { return f.scanDone (bounces); }));
    const auto* fresh = f.last ("sampleFolderContents");
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (pathsIn (fresh->payload["files"]), (std::vector<std::string> { bounces + "/take_1.wav", bounces + "/take_2.wav" }));

    // Written to while a scan of it runs (the second refresh finds the first
    // one's scan under way, since its end is posted to this thread): once
    // that scan ends, the folder is scanned and listed again.
    writeWav (fs::path (bounces) / "take_3.wav", 44100, 4410);
    f.sink.events.clear();
    f.manager->refreshFolder (bounces);
    // Written after the first refresh has started, so that scan may or may not have seen this
    // file. The second refresh must not be dropped just because a scan is already running.
    writeWav (fs::path (bounces) / "take_4.wav", 44100, 4410);
    fs::last_write_time (bounces, scannedTime);
    f.manager->refreshFolder (bounces);
    // Counts the finished scans, because scanDone would already be true after the first of the
    // two.
    const auto scansDone = [&]
    {
        return std::count_if (f.sink.events.begin(), f.sink.events.end(),
                              [] (const auto& e) { return e.name == "sampleFolderScanDone"; });
    };
    ASSERT_TRUE (dispatchUntil ([&] { return scansDone() == 2; }));
    // Takes the newest listing, the one from the second scan, which must hold all four takes
    // whatever the first one saw.
    EXPECT_EQ (f.last ("sampleFolderContents")->payload["files"].size(), 4);
}
