#include "persistence/presets/PresetFolder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
/** root/Presets (the tree, with User/a.quaro) beside root/outside/secret.quaro. */
class PresetFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = quaro::test::temporaryHome().getChildFile ("PresetFolderTest").getNonexistentChildFile ("run", "");
        base = root.getChildFile ("Presets");
        outside = root.getChildFile ("outside");
        ASSERT_TRUE (base.getChildFile ("User").createDirectory().wasOk());
        ASSERT_TRUE (outside.createDirectory().wasOk());
        ASSERT_TRUE (base.getChildFile ("User/a.quaro").replaceWithText ("a"));
        ASSERT_TRUE (secret().replaceWithText ("secret"));
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File secret() const { return outside.getChildFile ("secret.quaro"); }

    static void link (const juce::File& target, const juce::File& at)
    {
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    juce::File root, base, outside;
};
} // namespace

TEST_F (PresetFolderTest, ConfinesPathsFromOutsideToTheTree)
{
    link (secret(), base.getChildFile ("User/escape.quaro"));
    link (outside, base.getChildFile ("Linked"));
    link (base.getChildFile ("User/a.quaro"), base.getChildFile ("User/inside.quaro"));
    const PresetFolder folder (base);

    const juce::String outsideError = "Error: Preset path is outside the preset folder";
    const juce::String dotsError = "Error: Preset path must not contain \"..\"";
    const juce::String controlError = "Error: Preset path contains control characters";
    const struct
    {
        juce::String path, error;
        bool found;
    } rows[] = {
        { "User/a.quaro", {}, true },
        { base.getChildFile ("User/a.quaro").getFullPathName(), {}, true },
        { "User/inside.quaro", {}, true },
        { "User/missing.quaro", {}, false },
        { "../outside/secret.quaro", dotsError, false },
        { "User/../../outside/secret.quaro", dotsError, false },
        { "User\\..\\..\\outside\\secret.quaro", dotsError, false },
        { secret().getFullPathName(), outsideError, false },
        { "/etc/passwd", outsideError, false },
        { base.getFullPathName(), outsideError, false },
        { "User/escape.quaro", outsideError, false },
        { "Linked/secret.quaro", outsideError, false },
        { "User/a\x01.quaro", controlError, false },
        { "User/a\n.quaro", controlError, false },
        { "User/a\x7f.quaro", controlError, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        const auto resolved = folder.resolveExistingFile (row.path);
        EXPECT_EQ (resolved.error, row.error);
        EXPECT_EQ (resolved.file.has_value(), row.found);
    }
}

TEST_F (PresetFolderTest, TakesOnlySinglePlainNames)
{
    const struct
    {
        juce::String name;
        bool safe;
    } rows[] = {
        { "Deep.quarotrack", true },  { "ZibKick1Voice", true },  { ".hidden", true },
        { "", false },                { ".", false },             { "..", false },
        { "a/b", false },             { "a\\b", false },          { "../x", false },
        { "tab\there", false },       { "bell\x07", false },      { juce::String::repeatedString ("x", 256), false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (PresetFolder::isSafeName (row.name), row.safe);
    }
}

TEST_F (PresetFolderTest, CreatesFoldersOnlyInsideTheTree)
{
    link (outside, base.getChildFile ("Linked"));
    const PresetFolder folder (base);

    EXPECT_TRUE (folder.ensureFolder ("VoicePresets/ZibKick1Voice"));
    EXPECT_TRUE (base.getChildFile ("VoicePresets/ZibKick1Voice").isDirectory());

    for (const auto* path : { "../made", "VoicePresets/../../made", "Linked", "Linked/made", "a\x01" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (folder.ensureFolder (path));
    }
    EXPECT_FALSE (root.getChildFile ("made").exists());
    EXPECT_FALSE (outside.getChildFile ("made").exists());
}

TEST_F (PresetFolderTest, WritesAtomicallyWithCrLfAndReplacesALinkInsteadOfItsTarget)
{
    const auto target = base.getChildFile ("User/song.quaro");
    ASSERT_TRUE (PresetFolder::writeAtomically (target, "<a>\n  <b/>\r\n</a>\n"));
    EXPECT_EQ (target.loadFileAsString(), "<a>\r\n  <b/>\r\n</a>\r\n");

    const auto linked = base.getChildFile ("User/linked.quaro");
    link (secret(), linked);
    ASSERT_TRUE (PresetFolder::writeAtomically (linked, "new"));
    EXPECT_FALSE (linked.isSymbolicLink());
    EXPECT_EQ (linked.loadFileAsString(), "new");
    EXPECT_EQ (secret().loadFileAsString(), "secret");

    // Nothing but the presets is left behind.
    EXPECT_EQ (base.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 3);

    EXPECT_FALSE (PresetFolder::writeAtomically (base.getChildFile ("missing/x.quaro"), "x"));
}

TEST (PresetFolder, EndsEveryLineInCrLfWhateverItEndedIn)
{
    struct Row
    {
        const char* text;
        const char* expected;
    };
    const Row rows[] = {
        { "", "" },
        { "a", "a" },
        { "a\nb\n", "a\r\nb\r\n" },
        { "a\r\nb", "a\r\nb" },
        { "a\rb\r", "a\r\nb\r\n" },
        { "\r\r\n\n\n\r", "\r\n\r\n\r\n\r\n\r\n" },
        { "\xc3\xa9t\xc3\xa9\n\xe2\x82\xac", "\xc3\xa9t\xc3\xa9\r\n\xe2\x82\xac" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.text).replace ("\r", "<CR>").replace ("\n", "<LF>"));
        EXPECT_EQ (PresetFolder::withCrLf (juce::String::fromUTF8 (row.text)), juce::String::fromUTF8 (row.expected));
    }
}

TEST_F (PresetFolderTest, CopiesUnderAUniqueNameWithoutReplacingAnyFile)
{
    const auto user = base.getChildFile ("User");

    // The same text already there is that copy; other text gets a name of its own.
    EXPECT_EQ (PresetFolder::writeUnique (user, "a.quaro", "a"), std::optional (user.getChildFile ("a.quaro")));
    EXPECT_EQ (PresetFolder::writeUnique (user, "a.quaro", "b"), std::optional (user.getChildFile ("a (2).quaro")));
    EXPECT_EQ (PresetFolder::writeUnique (user, "a.quaro", "c"), std::optional (user.getChildFile ("a (3).quaro")));
    EXPECT_EQ (PresetFolder::writeUnique (user, "a.quaro", "b"), std::optional (user.getChildFile ("a (2).quaro")));

    EXPECT_EQ (user.getChildFile ("a.quaro").loadFileAsString(), "a");
    EXPECT_EQ (user.getChildFile ("a (2).quaro").loadFileAsString(), "b");
    EXPECT_EQ (user.getChildFile ("a (3).quaro").loadFileAsString(), "c");
    EXPECT_EQ (user.getNumberOfChildFiles (juce::File::findFiles), 3);
}

TEST_F (PresetFolderTest, ListsRecursivelyInsideTheTreeThroughLoopsAndToABoundedDepth)
{
    const PresetFolder folder (base);
    ASSERT_TRUE (base.getChildFile ("Live/Set A").createDirectory().wasOk());
    ASSERT_TRUE (base.getChildFile ("Live/Set A/b.quaro").replaceWithText ("b"));
    link (base.getChildFile ("Live"), base.getChildFile ("Live/Set A/loop"));
    link (outside, base.getChildFile ("Linked"));

    auto deep = base.getChildFile ("Deep");
    for (int level = 0; level <= PresetFolder::maxDepth; ++level)
        deep = deep.getChildFile ("d");
    ASSERT_TRUE (deep.createDirectory().wasOk());
    ASSERT_TRUE (deep.getChildFile ("tooDeep.quaro").replaceWithText ("x"));

    juce::Array<juce::var> entries;
    folder.scan (base, {}, PresetFolder::Walk::recursive,
                 [] (const juce::File& f) { return f.hasFileExtension (".quaro"); }, entries);

    juce::StringArray found;
    for (const auto& e : entries)
        found.add (e["relativePath"].toString() + "|" + e["filename"].toString());
    found.sort (false);

    // The link back to Live is not entered (Live is on the walk's path), the
    // one out of the tree is not entered, and the deepest file is not reached.
    EXPECT_EQ (found, juce::StringArray ({ "Live/Set A|b.quaro", "User|a.quaro" }));

    auto& first = *entries[0].getDynamicObject();
    EXPECT_EQ (first.getProperties().size(), 6);
    EXPECT_EQ ((juce::int64) first.getProperty ("lastModified") % 1000, 0);
}
