#include "shell/DataFolder.h"

#include <gtest/gtest.h>

namespace
{
struct Sandbox
{
    Sandbox() { legacy.createDirectory(); }
    ~Sandbox() { root.deleteRecursively(); }

    juce::File root = juce::File::createTempFile ("layout");
    juce::File data = root.getChildFile ("data");
    juce::File legacy = root.getChildFile ("Quaro");
};

juce::var layoutOf (const juce::File& folder)
{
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
    EXPECT_EQ ((*records)[0]["movedFrom"].getArray()->size(), 0);
    EXPECT_EQ ((int) (*records)[1]["from"], 2);
    EXPECT_TRUE (s.data.getChildFile ("layout.json").loadFileAsString().contains ("\r\n"));
}

TEST (DataFolder, MovesVisibleLegacyEntriesWithoutOverwriting)
{
    Sandbox s;
    s.legacy.getChildFile ("Quaro.settings").replaceWithText ("legacy settings");
    s.legacy.getChildFile (".hidden").replaceWithText ("h");
    s.legacy.getChildFile ("Presets").getChildFile ("a.quaro").create();
    s.legacy.getChildFile ("debug.txt").replaceWithText ("old");
    s.data.getChildFile ("debug.txt").create();
    s.data.getChildFile ("debug.txt").replaceWithText ("new");

    migrateDataLayout (s.data, { { s.legacy, false } });

    EXPECT_EQ (s.data.getChildFile ("Quaro.settings").loadFileAsString(), "legacy settings");
    EXPECT_TRUE (s.data.getChildFile ("Presets/a.quaro").existsAsFile());
    EXPECT_TRUE (s.legacy.getChildFile (".hidden").existsAsFile());
    EXPECT_FALSE (s.data.getChildFile (".hidden").exists());
    EXPECT_EQ (s.data.getChildFile ("debug.txt").loadFileAsString(), "new");

    const auto moved = layoutOf (s.data)["migrations"][0]["movedFrom"];
    ASSERT_EQ (moved.size(), 1);
    EXPECT_EQ (moved[0].toString(), s.legacy.getFullPathName());
}

TEST (DataFolder, ReadsTheLayoutVersionStrictly)
{
    struct Row { const char* json; int version; };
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
    s.legacy.getChildFile ("x.txt").create();

    EXPECT_EQ (migrateDataLayout (s.data, { { s.legacy, false } }), 3);
    const auto layout = layoutOf (s.data);
    EXPECT_EQ (layout["migrations"].size(), 2);
    EXPECT_EQ ((int) layout["migrations"][1]["from"], 2);
    EXPECT_FALSE (layout.hasProperty ("extra"));
    EXPECT_FALSE (s.data.getChildFile ("x.txt").exists());

    s.data.getChildFile ("layout.json").replaceWithText ("{\"layoutVersion\":5}");
    EXPECT_EQ (migrateDataLayout (s.data, {}), 5);
    EXPECT_EQ (s.data.getChildFile ("layout.json").loadFileAsString(), "{\"layoutVersion\":5}");
}

TEST (DataFolder, RefusesToMoveAFolderIntoItself)
{
    Sandbox s;
    s.data.getChildFile ("inner").createDirectory();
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
    EXPECT_EQ (readLayoutVersion (folder), 3);
}
