/*
 * Checks on real folders how a staged file replaces its target and which leftovers the sweep
 * deletes. Both tests start from an emptied folder, because they count or look up what is in it
 * afterwards. The sweep test depends on its order: files get their ages first, a living writer
 * then opens its temporary, and a single sweep runs before the entries are looked at.
 */
#include "sequencer/bounce/StagedFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using vurn::bounce::StagedFile;

namespace
{
// Has the 32 lower-case hex digits that the sweep expects between a dot and ".tmp"; the rows below
// break that by case, length or separator.
constexpr const char* hex32 = "0123456789abcdef0123456789abcdef";

juce::File freshFolder (const juce::String& name)
{
    auto folder = quaro::test::temporaryHome().getChildFile ("staged-file").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

/** A file of the given name whose last change lies minutesAgo in the past. */
juce::File makeFile (const juce::File& folder, const juce::String& name, int minutesAgo)
{
    const auto file = folder.getChildFile (name);
    // The name may carry folders, as "User/deeper/..." does, so they have to exist before the text
    // is written.
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("x");
    // Comes after the write, which would otherwise set the time back to now.
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (minutesAgo));
    return file;
}
} // namespace

TEST (StagedFile, ReplacesItsTargetOnlyWhenCompleteAndLeavesNothingWhenDropped)
{
    const auto folder = freshFolder ("replace");
    const auto target = makeFile (folder, "song.quaro", 0);
    {
        StagedFile staged (target);
        ASSERT_TRUE (staged.isOpen());
        EXPECT_TRUE (StagedFile::isTemporaryName (staged.getTemporaryFile().getFileName()));
        EXPECT_TRUE (staged.getTemporaryFile().getFileName().startsWith (".song.quaro."));
        ASSERT_TRUE (staged.write ("new text", 8));
        EXPECT_EQ (target.loadFileAsString(), "x") << "the old file until the new one is whole";
        ASSERT_TRUE (staged.replace (target));
    }
    EXPECT_EQ (target.loadFileAsString(), "new text");

    {
        // Goes out of scope without replace(), so its temporary has to vanish and the target keeps
        // the text from before.
        StagedFile dropped (target);
        dropped.write ("half", 4);
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (target.loadFileAsString(), "new text");
}

TEST (StagedFile, TheSweepRemovesOnlyAbandonedTemporariesOfItsOwnNamePattern)
{
    const auto folder = freshFolder ("sweep");
    // The rows aged 6 minutes and 1 minute lie on either side of this limit.
    const auto age = juce::RelativeTime::minutes (5);
    const juce::String uuid (hex32);

    struct Row { juce::String name; int minutesAgo; bool removed; };
    const Row rows[] = {
        { ".take_vurn.wav." + uuid + ".tmp", 6, true },
        { ".song.quaro." + uuid + ".tmp", 60, true },
        { "User/.gig.quaro." + uuid + ".tmp", 60, true },
        { "User/deeper/.gig.quaro." + uuid + ".tmp", 60, false }, // below the depth swept
        { ".take_vurn.wav." + uuid + ".tmp.wav", 60, false },
        { "take_vurn.wav." + uuid + ".tmp", 60, false },          // not hidden
        { ".take_vurn.wav." + uuid.toUpperCase() + ".tmp", 60, false },
        { ".take_vurn.wav." + uuid.dropLastCharacters (1) + ".tmp", 60, false },
        { ".take_vurn.wav-" + uuid + ".tmp", 60, false },
        { ".." + uuid + ".tmp", 60, false },                       // no name before it
        { ".young.wav." + uuid + ".tmp", 1, false },               // maybe still being written
        { "take_vurn.wav", 60, false },
        { "Quaro_temp1a2b3c.settings", 60, false },                // not ours
    };
    for (const auto& row : rows)
        makeFile (folder, row.name, row.minutesAgo);

    // A folder and a link named like a temporary, and a temporary a living writer holds.
    const auto folderNamedLikeOne = folder.getChildFile (".folder." + uuid + ".tmp");
    folderNamedLikeOne.createDirectory();
    const auto linkNamedLikeOne = folder.getChildFile (".link.wav." + uuid + ".tmp");
    ASSERT_TRUE (folder.getChildFile ("take_vurn.wav").createSymbolicLink (linkNamedLikeOne, true));
    StagedFile living (folder.getChildFile ("living.wav"));
    ASSERT_TRUE (living.isOpen());
    // An hour is well past the limit, so its age cannot be what spares this file; only the writer
    // that still holds it can.
    living.getTemporaryFile().setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));

    // Depth 1 reaches into User but not into User/deeper. That leaves three to remove: the 6
    // minute old one, the song in the folder itself and the one in User.
    EXPECT_EQ (StagedFile::removeAbandoned (folder, 1, age), 3);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (folder.getChildFile (row.name).exists(), ! row.removed);
    }
    EXPECT_TRUE (folderNamedLikeOne.isDirectory());
    EXPECT_TRUE (linkNamedLikeOne.isSymbolicLink());
    EXPECT_TRUE (living.getTemporaryFile().existsAsFile()) << "locked by its writer";
    EXPECT_TRUE (folder.getChildFile ("take_vurn.wav").existsAsFile());
}
