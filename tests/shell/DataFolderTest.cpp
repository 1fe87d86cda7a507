/*
 * Checks how the data folder is brought to layout 3 and how layout.json records it. A folder at
 * version 1 first takes over the entries of the legacy folders, which makes it version 2, then
 * gets a Bounces folder, which makes it version 3; each step appends a record under "migrations".
 * readLayoutVersion decides where migrateDataLayout starts, so much of the testing is about what a
 * missing, odd or damaged record counts as. Most tests work in a Sandbox on disk, while those for
 * getAppDataFolder use the HOME of the test process or of a child.
 */
#include "shell/DataFolder.h"
#include "support/ScratchMount.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace
{
// A scratch root that is deleted with the object, also when a failed ASSERT leaves the test early.
// The legacy folder exists from the start; the data folder does not, so a test that needs it has
// to create it.
struct Sandbox
{
    Sandbox() { legacy.createDirectory(); }
    ~Sandbox() { root.deleteRecursively(); }

    // Must stay the first member: data and legacy are built from it, and members are initialised
    // in the order of declaration.
    juce::File root = juce::File::createTempFile ("layout");
    juce::File data = root.getChildFile ("data");
    juce::File legacy = root.getChildFile ("Quaro");
};

juce::var layoutOf (const juce::File& folder)
{
    // A missing or broken record parses to a void value whose named properties are void too, so a
    // check on it fails instead of crashing.
    return juce::JSON::parse (folder.getChildFile ("layout.json").loadFileAsString());
}
} // namespace

TEST (DataFolder, FreshFolderGetsBouncesAndTwoMigrationRecords)
{
    Sandbox s;
    EXPECT_EQ (migrateDataLayout (s.data, { { s.legacy, false } }), 3);
    EXPECT_TRUE (s.data.getChildFile ("Bounces").isDirectory());

    const auto layout = layoutOf (s.data);
    EXPECT_EQ ((int) layout["layoutVersion"], 3);
    EXPECT_EQ (layout["pluginVersion"].toString(), "2026.11.020");
    const auto* records = layout["migrations"].getArray();
    ASSERT_NE (records, nullptr);
    ASSERT_EQ (records->size(), 2);
    EXPECT_EQ ((int) (*records)[0]["from"], 1);
    EXPECT_EQ ((int) (*records)[0]["to"], 2);
    // The legacy folder exists but is empty, so the step is recorded with no source folder.
    EXPECT_EQ ((*records)[0]["movedFrom"].getArray()->size(), 0);
    EXPECT_EQ ((int) (*records)[1]["from"], 2);
    // Looks at the raw text because parsing would hide a change of the line ends.
    EXPECT_TRUE (s.data.getChildFile ("layout.json").loadFileAsString().contains ("\r\n"));
}

TEST (DataFolder, MovesVisibleLegacyEntriesWithoutOverwriting)
{
    Sandbox s;
    s.legacy.getChildFile ("Quaro.settings").replaceWithText ("legacy settings");
    s.legacy.getChildFile (".hidden").replaceWithText ("h");
    s.legacy.getChildFile ("Presets").getChildFile ("a.quaro").create();
    s.legacy.getChildFile ("debug.txt").replaceWithText ("old");
    // create() also makes the data folder, which replaceWithText would not do.
    s.data.getChildFile ("debug.txt").create();
    s.data.getChildFile ("debug.txt").replaceWithText ("new");

    migrateDataLayout (s.data, { { s.legacy, false } });

    EXPECT_EQ (s.data.getChildFile ("Quaro.settings").loadFileAsString(), "legacy settings");
    EXPECT_TRUE (s.data.getChildFile ("Presets/a.quaro").existsAsFile());
    EXPECT_TRUE (s.legacy.getChildFile (".hidden").existsAsFile());
    EXPECT_FALSE (s.data.getChildFile (".hidden").exists());
    // With debug.txt on both sides, the copy already in the data folder wins.
    EXPECT_EQ (s.data.getChildFile ("debug.txt").loadFileAsString(), "new");

    const auto moved = layoutOf (s.data)["migrations"][0]["movedFrom"];
    // Two entries moved, the settings and Presets, yet there is one item: the list names source
    // folders, not files.
    ASSERT_EQ (moved.size(), 1);
    EXPECT_EQ (moved[0].toString(), s.legacy.getFullPathName());
}

TEST (DataFolder, ReadsTheLayoutVersionStrictly)
{
    struct Row { const char* json; int version; };
    // No file, text that is no JSON, a root that is no object, a zero and a quoted number all
    // count as version 1. A fraction is cut off, so 2.9 gives 2, and 1e30 is held at the largest
    // int. No Bounces folder exists here; with one, text that does not parse would count as 3, as
    // a later test shows.
    const Row rows[] = {
        { nullptr, 1 }, { "not json", 1 }, { "[3]", 1 }, { "{\"layoutVersion\":0}", 1 },
        { "{\"layoutVersion\":\"3\"}", 1 }, { "{\"layoutVersion\":2.9}", 2 }, { "{\"layoutVersion\":5}", 5 },
        { "{\"layoutVersion\":1e30}", std::numeric_limits<int>::max() },
        // Read strictly: 2^64 + 3 is not wrapped round to 3, an exponent past
        // a double's range is no JSON, nor is a leading zero.
        { "{\"layoutVersion\":18446744073709551619}", std::numeric_limits<int>::max() },
        { "{\"layoutVersion\":1e2147483648}", 1 },
        { "{\"layoutVersion\":03}", 1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.json != nullptr ? row.json : "(none)");
        Sandbox s;
        s.data.createDirectory();
        if (row.json != nullptr)
            s.data.getChildFile ("layout.json").replaceWithText (row.json);
        EXPECT_EQ (readLayoutVersion (s.data), row.version);
    }
}

TEST (DataFolder, VersionTwoAppendsOneRecordAndNewerVersionsAreLeftAlone)
{
    Sandbox s;
    s.data.createDirectory();
    s.data.getChildFile ("layout.json").replaceWithText ("{\"layoutVersion\":2,\"migrations\":[{\"from\":1,\"to\":2}],\"extra\":1}");
    // Must stay where it is: moving legacy entries belongs to the step from 1 to 2, which this
    // record lists as done.
    s.legacy.getChildFile ("x.txt").create();

    EXPECT_EQ (migrateDataLayout (s.data, { { s.legacy, false } }), 3);
    const auto layout = layoutOf (s.data);
    EXPECT_EQ (layout["migrations"].size(), 2);
    EXPECT_EQ ((int) layout["migrations"][1]["from"], 2);
    // The record is written anew from the known fields, so a foreign property is lost while the
    // earlier migration entry is kept.
    EXPECT_FALSE (layout.hasProperty ("extra"));
    EXPECT_FALSE (s.data.getChildFile ("x.txt").exists());

    // A version above 3 is returned as it stands and the file keeps its exact text.
    s.data.getChildFile ("layout.json").replaceWithText ("{\"layoutVersion\":5}");
    EXPECT_EQ (migrateDataLayout (s.data, {}), 5);
    EXPECT_EQ (s.data.getChildFile ("layout.json").loadFileAsString(), "{\"layoutVersion\":5}");
}

TEST (DataFolder, RefusesToMoveAFolderIntoItself)
{
    Sandbox s;
    s.data.getChildFile ("inner").createDirectory();
    // The first argument is the source. Refused are a folder moved onto itself, a folder moved
    // into its own child and a source that does not exist.
    EXPECT_FALSE (moveLegacyFolderContents (s.data, s.data, false));
    EXPECT_FALSE (moveLegacyFolderContents (s.data, s.data.getChildFile ("inner"), false));
    EXPECT_FALSE (moveLegacyFolderContents (s.root.getChildFile ("missing"), s.data, false));
}

TEST (DataFolder, LivesUnderTheUsersApplicationData)
{
    const auto folder = getAppDataFolder();
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getFileName(), "quaro");
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "Vurn Synthesizer");
    EXPECT_TRUE (folder.isAChildOf (juce::File (std::getenv ("HOME"))));
    // Nothing here calls migrateDataLayout: getting the folder is enough to have it at the current
    // layout.
    EXPECT_EQ (readLayoutVersion (folder), 3);
}

namespace
{
/** Collects what is logged while it lives. */
struct LogCapture : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    // The framework keeps a bare pointer to the current logger, so it must be cleared before this
    // object goes. It is set to null, not to the logger before, so captures cannot be nested.
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { text << message << "\n"; }
    juce::String text;
};

} // namespace

TEST (DataFolder, AnUnreadableRecordCountsAsTheCurrentLayoutOnlyWhenTheFolderHasIt)
{
    struct Row { const char* json; bool bounces; int version; };
    // Bounces tips the scale just for a record that exists but does not parse: "not json" gives 3
    // with the folder and 1 without. A missing file stays 1 even with Bounces, and a record that
    // parses is judged by its content alone, so [3] gives 1.
    const Row rows[] = {
        { "", true, 3 }, { "{\"layoutVersion\":3,\"migr", true, 3 }, { "not json", true, 3 },
        { "", false, 1 }, { "not json", false, 1 }, { nullptr, true, 1 },
        { "[3]", true, 1 }, { "{\"layoutVersion\":0}", true, 1 }, { "{\"layoutVersion\":2}", true, 2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.json != nullptr ? row.json : "(none)") + (row.bounces ? " with Bounces" : ""));
        Sandbox s;
        s.data.createDirectory();
        if (row.bounces)
            s.data.getChildFile ("Bounces").createDirectory();
        if (row.json != nullptr)
            s.data.getChildFile ("layout.json").replaceWithText (row.json);
        EXPECT_EQ (readLayoutVersion (s.data), row.version);
    }

    // The first start's full disk left an empty record: the next start moves nothing again.
    Sandbox s;
    s.data.getChildFile ("Bounces").createDirectory();
    s.data.getChildFile ("layout.json").create();
    s.legacy.getChildFile ("x.txt").create();
    // The 3 is read, not reached by migrating: at version 1 the step to 2 would have moved x.txt.
    EXPECT_EQ (migrateDataLayout (s.data, { { s.legacy, false } }), 3);
    EXPECT_TRUE (s.legacy.getChildFile ("x.txt").existsAsFile());
    EXPECT_FALSE (s.data.getChildFile ("x.txt").exists());
}

TEST (DataFolder, ARecordThatCannotBeWrittenKeepsTheOldOneAndTheLogSaysWhy)
{
    // Rows: a full disk (a filled tmpfs as the data folder, where mounting is
    // allowed) at the first start and over a version 2 record, and a folder
    // where the record would go.
    struct Row { const char* cause; bool full; const char* record; const char* reason; int version; };
    // The last field is both the version before the attempt and the one migrateDataLayout must
    // return, since a step that cannot be recorded does not count.
    const Row rows[] = {
        { "first start on a full disk", true, nullptr, "disk full", 1 },
        { "full disk over version 2", true, "{\"layoutVersion\":2,\"migrations\":[]}", "disk full", 2 },
        { "a folder in the way", false, nullptr, "is a directory", 1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cause);
        Sandbox s;
        s.data.createDirectory();
        const auto record = s.data.getChildFile ("layout.json");
        // Declared after the sandbox and so destroyed before it: the mount object is gone by the
        // time the sandbox deletes its folder.
        std::optional<quaro::test::ScratchMount> disk;
        if (row.full)
        {
            disk.emplace (s.data, 64 * 1024, quaro::test::ScratchMount::Access::writable);
            if (! disk->isMounted())
            {
                std::printf ("skipped %s: no right to mount a tmpfs here\n", row.cause);
                continue;
            }
            // The old record goes in after mounting, which would hide an earlier file, and before
            // fill(), which leaves no room for it.
            if (row.record != nullptr)
                record.replaceWithText (row.record);
            ASSERT_TRUE (disk->fill());
        }
        else
        {
            record.createDirectory();
        }

        LogCapture log;
        EXPECT_EQ (migrateDataLayout (s.data, { { s.legacy, false } }), row.version);
        EXPECT_TRUE (log.text.contains ("[LAYOUT MIGRATION] Could not write layout.json in " + s.data.getFullPathName() + ": "
                                        + row.reason + "; the data layout stays v" + juce::String (row.version)))
            << log.text;
        EXPECT_FALSE (log.text.contains ("now v3")) << log.text;
        if (row.record != nullptr)
        {
            EXPECT_EQ (record.loadFileAsString(), row.record);
        }
        else if (row.full)
        {
            EXPECT_FALSE (record.exists()) << "no empty record for the next start to take as version 1";
        }
        // The pattern is a wildcard, not a regular expression: it matches names that begin with a
        // dot, as the staged temporaries do, and so passes over layout.json.
        EXPECT_EQ (s.data.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary left";
    }
}

TEST (DataFolder, TheStartRemovesTheTemporariesThatInterruptedWritesLeft)
{
    if (quaro::test::isChildProcess())
    {
        // Getting the folder is all the child has to do, as the sweep happens on the way.
        std::printf ("data folder at %s\n", getAppDataFolder().getFullPathName().toRawUTF8());
        return;
    }

    const auto home = quaro::test::temporaryHome().getChildFile ("sweep-home");
    home.deleteRecursively();
    const auto data = home.getChildFile (".config/Vurn Synthesizer/quaro");
    const juce::String uuid ("0123456789abcdef0123456789abcdef");
    struct Row { const char* path; bool old; bool removed; };
    // The braces stand for the 32 digits above, so the first path ends in
    // .layout.json.0123456789abcdef0123456789abcdef.tmp. A file goes when its name has that form,
    // it lies in a folder used for staging and it is old; the last five rows each miss at least
    // one of these and must survive.
    const Row rows[] = {
        { ".layout.json.{}.tmp", true, true },
        { "Bounces/.quaro_song_2611301542_vurn.wav.{}.tmp", true, true },
        { "MIDI/.quaro_export-1.mid.{}.tmp", true, true },
        { "Presets/User/.song.quaro.{}.tmp", true, true },
        { "Presets/VoicePresets/ZibKick1Voice/.kick.quarotrack.{}.tmp", true, true },
        { "Bounces/.quaro_take_vurn.wav.{}.tmp", false, false }, // maybe still being written
        { "Samples/.mine.wav.{}.tmp", true, false },             // not a folder this program stages in
        { "Bounces/quaro_song_2611301542_vurn.wav", true, false },
        { "Presets/User/song.quaro", true, false },
        { "Presets/User/.hidden-by-the-user", true, false },
    };
    for (const auto& row : rows)
    {
        const auto file = data.getChildFile (juce::String (row.path).replace ("{}", uuid));
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
        // Has to follow the write, which would set the time back to now.
        if (row.old)
            file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    }

    const auto run = quaro::test::runTestInChild ("DataFolder.TheStartRemovesTheTemporariesThatInterruptedWritesLeft",
                                                  { { "HOME", home.getFullPathName().toStdString() } });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Shows that the child worked in this home; otherwise the surviving files would prove nothing.
    ASSERT_TRUE (run.output.contains ("data folder at " + data.getFullPathName())) << run.output;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        EXPECT_EQ (data.getChildFile (juce::String (row.path).replace ("{}", uuid)).exists(), ! row.removed);
    }
    home.deleteRecursively();
}
