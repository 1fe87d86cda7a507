/*
 * Writes through a stream into a staged file's temporary, then publishes that temporary under a
 * name and checks the disk after both steps. The stream sits in an inner scope, so it is closed
 * before its bytes are read back or published. The StagedFile outlives it, because its own end is
 * what drops a temporary that was not published.
 */
#include "sequencer/bounce/StagedFileOutputStream.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using vurn::bounce::StagedFile;
using vurn::bounce::StagedFileOutputStream;

TEST (StagedFileOutputStream, WritesTheTemporaryAndNeverPublishesOverAnExistingFile)
{
    const auto folder = quaro::test::temporaryHome().getChildFile ("staged-stream");
    folder.deleteRecursively();
    folder.createDirectory();

    const auto fresh = folder.getChildFile ("new.bin");
    {
        StagedFile staged (fresh);
        {
            StagedFileOutputStream out (staged, 16);
            ASSERT_TRUE (out.openedOk());
            EXPECT_TRUE (out.write ("abcdefgh", 8));
            // A header rewritten in place, as the WAV writer does when it closes.
            EXPECT_TRUE (out.setPosition (2));
            // Only bytes 2 and 3 change, "cd" to "XY", so the position ends at 2 + 2 = 4 and
            // "efgh" has to survive.
            EXPECT_TRUE (out.write ("XY", 2));
            EXPECT_EQ (out.getPosition(), 4);
            out.flush();
            EXPECT_FALSE (out.hasFailed());
        }
        EXPECT_FALSE (fresh.exists()) << "nothing under the real name before it is published";
        EXPECT_EQ (staged.getTemporaryFile().loadFileAsString(), "abXYefgh");
        ASSERT_TRUE (staged.publishAsNew (fresh));
    }
    EXPECT_EQ (fresh.loadFileAsString(), "abXYefgh");
    // One entry means that publishing left no temporary beside the new file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // An existing file and an existing folder keep their names and content; the
    // temporary stays for another name until it is dropped.
    for (const auto& target : { fresh, folder })
    {
        SCOPED_TRACE (target.getFullPathName());
        StagedFile staged (folder.getChildFile ("other.bin"));
        {
            StagedFileOutputStream out (staged, 16);
            EXPECT_TRUE (out.write ("zz", 2));
        }
        EXPECT_FALSE (staged.publishAsNew (target));
        // A taken name is a refusal, not a system error: the result is false but the error stays
        // 0, unlike ENOENT for the missing folder below.
        EXPECT_EQ (staged.getError(), 0);
        EXPECT_TRUE (staged.getTemporaryFile().existsAsFile());
    }
    EXPECT_EQ (fresh.loadFileAsString(), "abXYefgh");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "dropped temporaries are gone";

    // A missing folder: nothing opens.
    StagedFile missing (folder.getChildFile ("missing").getChildFile ("x.bin"));
    StagedFileOutputStream out (missing, 16);
    EXPECT_FALSE (out.openedOk());
    EXPECT_FALSE (out.write ("zz", 2));
    EXPECT_EQ (missing.getError(), ENOENT);
}
