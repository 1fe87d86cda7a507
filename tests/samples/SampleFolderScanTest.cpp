/*
 * Runs the folder scan on real temporary folders and checks what it lists and what it stores.
 * listFolder turns a folder into an optional listing, writeFolder and writeFiles put that listing
 * into the database of a SampleBrowserState, and the tests read it back through the state or
 * through a second connection. The stop callable passed to the scan does double duty: it cancels
 * the work, and as it runs before each file is read, it also serves as a probe into the middle of
 * a write.
 */
#include "SampleTreeFixture.h"
#include "samples/browser/SampleFolderScan.h"

#include <gtest/gtest.h>

#include <set>

using namespace quaro::test;
namespace fs = std::filesystem;

namespace
{
const SampleFolderScan::StopTest never = [] { return false; };

// The result points into the given vector, so the listing must outlive it.
const SampleFolderScan::Entry* find (const std::vector<SampleFolderScan::Entry>& entries, const std::string& name)
{
    for (const auto& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}
/** Two real WAV files (500 ms at 44.1 kHz; one sample at 48 kHz) and two that no reader opens. */
void writeAudioFiles (const fs::path& root)
{
    // 22050 samples at 44100 Hz are 500 ms; one sample at 48000 Hz is about 0.02 ms, which is
    // stored as 0.
    writeWav (root / "Kick.WAV", 44100, 22050);
    writeWav (root / "Tiny.wav", 48000, 1);
    writeText (root / "._Kick.wav");
    writeText (root / "song.mp3", "not really");
}
} // namespace

TEST (SampleFolderScan, ListsFoldersAndAudioFilesByTheirKind)
{
    TemporaryFolder temp;
    const fs::path root = temp.path ("lib");
    writeAudioFiles (root);
    writeText (root / "Pad.aiff");
    writeText (root / "notes.txt");
    // A name that is nothing but a leading dot and letters has no extension, so this one must stay
    // out of the listing although "._Kick.wav" is in it.
    writeText (root / ".wav");
    fs::create_directories (root / "Kits");
    fs::create_directories (temp.path ("elsewhere"));
    fs::create_directory_symlink (temp.path ("elsewhere"), root / "LinkedKits");
    fs::create_symlink (root / "Kick.WAV", root / "LinkedKick.wav");
    // The target does not exist, so this link is left out, while links to a real file or folder
    // are listed under the link's own name.
    fs::create_symlink (root / "missing.wav", root / "Dangling.wav");

    const auto listing = SampleFolderScan::listFolder (root.string(), never);
    ASSERT_TRUE (listing.has_value());
    EXPECT_TRUE (listing->error.empty());

    // Sets make the comparison independent of the order in which the folder is read.
    std::set<std::string> folders, files;
    for (const auto& e : listing->subfolders)
        folders.insert (e.name);
    for (const auto& e : listing->files)
        files.insert (e.name);
    EXPECT_EQ (folders, (std::set<std::string> { "Kits", "LinkedKits" }));
    EXPECT_EQ (files, (std::set<std::string> { "Kick.WAV", "Tiny.wav", "._Kick.wav", "song.mp3", "LinkedKick.wav" }));

    const auto* kick = find (listing->files, "Kick.WAV");
    ASSERT_NE (kick, nullptr);
    // The extension is lowercased, while name and path keep the case found on disk.
    EXPECT_EQ (kick->ext, ".wav");
    EXPECT_EQ (kick->path, (root / "Kick.WAV").generic_string());
    EXPECT_GT (kick->sizeBytes, 44100);
    // Modification times are whole seconds expressed in milliseconds.
    EXPECT_EQ (kick->mtimeMs % 1000, 0);
    EXPECT_GT (kick->mtimeMs, 0);

    // An empty optional means stopped; a folder that does not exist still gives a listing, with no
    // files in it.
    EXPECT_FALSE (SampleFolderScan::listFolder (root.string(), [] { return true; }).has_value());
    EXPECT_TRUE (SampleFolderScan::listFolder (temp.path ("nowhere"), never)->files.empty());
}

TEST (SampleFolderScan, RecordsLengthsAndRatesOfWhatCanBeRead)
{
    TemporaryFolder temp;
    const fs::path root = temp.path ("lib");
    writeAudioFiles (root);

    SampleBrowserState state;
    ASSERT_TRUE (state.db.open (":memory:"));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto listing = SampleFolderScan::listFolder (root.string(), never);
    ASSERT_TRUE (SampleFolderScan::writeFolder (state, root.string(), "", "lib", 5000, *listing));
    ASSERT_TRUE (SampleFolderScan::writeFiles (state, formats, root.string(), listing->files, never));

    // Files that cannot be read are stored too, with zero for both values. Tiny.wav shows that a
    // zero length alone does not mean unreadable, as its rate is known.
    const struct { const char* name; int64_t durationMs; int32_t sampleRate; } rows[] = {
        { "Kick.WAV", 500, 44100 }, { "Tiny.wav", 0, 48000 }, { "._Kick.wav", 0, 0 }, { "song.mp3", 0, 0 },
    };
    const auto contents = state.db.getFolderContents (root.string());
    ASSERT_EQ (contents.files.size(), std::size (rows));
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto found = std::find_if (contents.files.begin(), contents.files.end(),
                                         [&] (const auto& f) { return f.name == row.name; });
        ASSERT_NE (found, contents.files.end());
        EXPECT_EQ (found->durationMs, row.durationMs);
        EXPECT_EQ (found->sampleRate, row.sampleRate);
    }
    // A dot sorts before capitals, and capitals before small letters, so "song.mp3" comes last.
    EXPECT_EQ (contents.files.front().name, "._Kick.wav") << "byte order of names";
    EXPECT_EQ (state.db.getScannedAt (root.string()), 5000);
}

TEST (SampleFolderScan, WritesFilesInTransactionsOfOneHundred)
{
    TemporaryFolder temp;
    const fs::path root = temp.path ("many");
    // Two full batches and a remainder of 50, so the commit of an incomplete last batch is covered
    // as well.
    writeNumberedFiles (root, "f", 250);

    const auto file = temp.path ("batches.db");
    SampleBrowserState state;
    ASSERT_TRUE (state.db.open (file));
    RawDatabase observer (file);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Before every file read, a second connection sees only whole committed batches.
    std::set<std::string> committedWhileReading;
    const auto listing = SampleFolderScan::listFolder (root.string(), never);
    ASSERT_EQ (listing->files.size(), 250u);
    ASSERT_TRUE (SampleFolderScan::writeFiles (state, formats, root.string(), listing->files, [&]
    {
        committedWhileReading.insert (observer.value ("SELECT count(*) FROM sb_files"));
        return false;
    }));
    // Files 1 to 100 are read with 0 rows committed, 101 to 200 with 100, and 201 to 250 with 200.
    // The last 50 are committed after the final read, so 250 shows up only below.
    EXPECT_EQ (committedWhileReading, (std::set<std::string> { "0", "100", "200" }));
    EXPECT_EQ (observer.value ("SELECT count(*) FROM sb_files"), "250");
    EXPECT_TRUE (observer.isConsistent());
}

TEST (SampleFolderScan, StopsBeforeTheNextFileAndKeepsWrittenBatches)
{
    TemporaryFolder temp;
    const fs::path root = temp.path ("many");
    writeNumberedFiles (root, "f", 250);

    SampleBrowserState state;
    ASSERT_TRUE (state.db.open (":memory:"));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Stop in the middle of the second batch's reads.
    int reads = 0;
    const auto listing = SampleFolderScan::listFolder (root.string(), never);
    // The 151st call is the first to return true: 150 files have been read, 100 of them committed,
    // and the 50 of the open batch are dropped.
    EXPECT_FALSE (SampleFolderScan::writeFiles (state, formats, root.string(), listing->files, [&] { return ++reads > 150; }));
    EXPECT_EQ (reads, 151) << "no file is read after the stop";
    // The limit of 500 is above the 250 files, so 100 is the stored number and not a capped
    // result.
    EXPECT_EQ (state.db.searchFiles ("wav", 500).size(), 100u);
}
