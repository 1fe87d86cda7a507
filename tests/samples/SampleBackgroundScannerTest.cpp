/*
 * Runs the scanner over real folder trees in a temporary directory and checks both of its results:
 * rows in the database and events in the sink. Most tests request a scan, pump the message loop
 * until the walk has ended, and only then read either one. Reads through the shared database
 * object hold the state's mutex while a scanner exists.
 */
#include "SampleTreeFixture.h"
#include "samples/browser/SampleBackgroundScanner.h"

#include <gtest/gtest.h>

#include <set>

using namespace quaro::test;
namespace fs = std::filesystem;

namespace
{
struct ScannerFixture
{
    ScannerFixture()
    {
        // Creating the manager here makes the test's thread the message thread, which
        // dispatchUntil() needs to run the loop.
        juce::MessageManager::getInstance();
        EXPECT_TRUE (state->db.open (file));
    }

    /** Runs the loop until the walk has ended and its last report is out. */
    void finishWalk (SampleBackgroundScanner& scanner)
    {
        // A timeout here fails the test but returns only from this helper, so the caller's later
        // checks still run.
        ASSERT_TRUE (dispatchUntil ([&] { return ! scanner.hasPendingWork(); }));
        scanner.reportFinishedFolders();
    }

    // Being a set, this hides repeated reports of one folder and their order.
    std::set<std::string> reportedFolders() const
    {
        std::set<std::string> paths;
        for (const auto& e : sink.events)
            paths.insert (e.payload["path"].toString().toStdString());
        return paths;
    }

    // Declared first because root and file are built from it, and destroyed last, after the state
    // and the sink.
    TemporaryFolder temp;
    fs::path root = temp.path ("lib");
    std::string file = temp.path ("scan.db");
    std::shared_ptr<SampleBrowserState> state = std::make_shared<SampleBrowserState>();
    RecordingSink sink;
};
} // namespace

TEST (SampleBackgroundScanner, WalksALinkLoopOnce)
{
    //  lib/a/b/loop -> lib : without a record of visited folders the walk would go round.
    ScannerFixture f;
    writeText (f.root / "a" / "b" / "deep.wav");
    writeText (f.root / "top.wav");
    fs::create_directory_symlink (f.root, f.root / "a" / "b" / "loop");

    SampleBackgroundScanner scanner (f.state, f.sink);
    scanner.requestScan ({ f.root.generic_string() });
    f.finishWalk (scanner);

    const auto lib = f.root.generic_string();
    EXPECT_EQ (f.reportedFolders(), (std::set<std::string> { lib, lib + "/a", lib + "/a/b" }));
    const std::lock_guard lock (f.state->mutex);
    // Following the link would add the same two files again under longer paths.
    EXPECT_EQ (namesOf (f.state->db.searchFiles ("wav", 500)).size(), 2u);
    EXPECT_EQ (f.state->db.getFolderContents (lib + "/a/b/loop"), vurn::SampleBrowserDB::FolderContents {});
}

TEST (SampleBackgroundScanner, RescansOnlyFoldersNewerThanTheirRecord)
{
    ScannerFixture f;
    writeText (f.root / "one.wav");
    writeText (f.root / "sub" / "two.wav");
    // Times are set after the writes, since creating an entry changes its folder's time.
    setMtimeSeconds (f.root / "sub", 1'700'000'000);
    setMtimeSeconds (f.root, 1'700'000'000);

    SampleBackgroundScanner scanner (f.state, f.sink);
    scanner.requestScan ({ f.root.generic_string() });
    f.finishWalk (scanner);
    EXPECT_EQ (f.reportedFolders().size(), 2u);

    const auto lib = f.root.generic_string();
    {
        const std::lock_guard lock (f.state->mutex);
        // The record is the folder's own modification time in milliseconds, not the moment of the
        // scan: 1'700'000'000 s becomes 1'700'000'000'000.
        EXPECT_EQ (f.state->db.getScannedAt (lib), 1'700'000'000'000);
        EXPECT_EQ (f.state->db.getScannedAt (lib + "/sub"), 1'700'000'000'000);
    }

    // A file that appears within the recorded second leaves the folder current;
    // a later time makes it stale, and only that folder is listed again.
    writeText (f.root / "sub" / "three.wav");
    // Writing three.wav moved the folder's time; putting it back makes the folder look unchanged.
    setMtimeSeconds (f.root / "sub", 1'700'000'000);
    f.sink.events.clear();
    scanner.requestScan ({ lib });
    f.finishWalk (scanner);
    {
        const std::lock_guard lock (f.state->mutex);
        // Two files are on disk by now, so a count of 1 shows that the folder was not listed
        // again.
        EXPECT_EQ (f.state->db.getFolderContents (lib + "/sub").files.size(), 1u);
    }

    setMtimeSeconds (f.root / "sub", 1'700'000'060);
    f.sink.events.clear();
    scanner.requestScan ({ lib });
    f.finishWalk (scanner);
    // Current folders are reported too: the count of 2 includes lib, whose time did not change.
    EXPECT_EQ (f.reportedFolders().size(), 2u);
    const std::lock_guard lock (f.state->mutex);
    EXPECT_EQ (f.state->db.getFolderContents (lib + "/sub").files.size(), 2u);
    EXPECT_EQ (f.state->db.getScannedAt (lib + "/sub"), 1'700'000'060'000);
    EXPECT_EQ (f.state->db.getScannedAt (lib), 1'700'000'000'000) << "the current parent was not rewritten";
}

TEST (SampleBackgroundScanner, ReportsFilesAndMissingPathsNever)
{
    ScannerFixture f;
    writeText (f.root / "a.wav");
    SampleBackgroundScanner scanner (f.state, f.sink);
    scanner.requestScan ({ (f.root / "a.wav").string(), f.temp.path ("missing") });
    f.finishWalk (scanner);
    // This means something only after finishWalk(); before that, an empty sink could just be a
    // walk still under way.
    EXPECT_TRUE (f.sink.events.empty());
}

TEST (SampleBackgroundScanner, StopsMidScanWithinOneFile)
{
    ScannerFixture f;
    writeNumberedFiles (f.root, "k", 1500, 44100);

    // A connection of its own sees only committed rows and can poll without taking the state's
    // mutex.
    RawDatabase observer (f.file);
    auto scanner = std::make_unique<SampleBackgroundScanner> (f.state, f.sink);
    scanner->requestScan ({ f.root.generic_string() });
    ASSERT_TRUE (dispatchUntil ([&] { return observer.value ("SELECT count(*) FROM sb_files") != "0"; }));

    const auto start = std::chrono::steady_clock::now();
    // Destroying the scanner is what stops the scan, so the measured time covers the whole
    // shutdown.
    scanner.reset();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT (took, std::chrono::milliseconds (250));
    // Fewer than 1500 rows proves the scan was cut short; had it already finished, the time limit
    // would say nothing.
    EXPECT_LT (std::stoi (observer.value ("SELECT count(*) FROM sb_files")), 1500);
    EXPECT_TRUE (f.sink.events.empty()) << "the stopped folder is not reported";
}
