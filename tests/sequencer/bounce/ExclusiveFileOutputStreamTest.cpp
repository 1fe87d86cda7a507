#include "sequencer/bounce/ExclusiveFileOutputStream.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using vurn::bounce::ExclusiveFileOutputStream;

TEST (ExclusiveFileOutputStream, CreatesNewFilesAndNeverWritesIntoAnExistingOne)
{
    const auto folder = quaro::test::temporaryHome().getChildFile ("exclusive-stream");
    folder.deleteRecursively();
    folder.createDirectory();

    const auto fresh = folder.getChildFile ("new.bin");
    {
        ExclusiveFileOutputStream out (fresh, 16);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (out.write ("abcdefgh", 8));
        // A header rewritten in place, as the WAV writer does when it closes.
        EXPECT_TRUE (out.setPosition (2));
        EXPECT_TRUE (out.write ("XY", 2));
        EXPECT_EQ (out.getPosition(), 4);
        out.flush();
        EXPECT_FALSE (out.hasFailed());
    }
    EXPECT_EQ (fresh.loadFileAsString(), "abXYefgh");

    // An existing file, an existing folder and a missing folder: nothing opens, nothing changes.
    for (const auto& target : { fresh, folder, folder.getChildFile ("missing").getChildFile ("x.bin") })
    {
        SCOPED_TRACE (target.getFullPathName());
        ExclusiveFileOutputStream out (target, 16);
        EXPECT_FALSE (out.openedOk());
        EXPECT_FALSE (out.write ("zz", 2));
    }
    EXPECT_EQ (fresh.loadFileAsString(), "abXYefgh");
}
