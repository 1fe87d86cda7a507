/*
 * Checks that a launcher is written as an executable into a folder of its own below a given
 * parent, open to its owner only, and that file and folder go when the launcher object does.
 */
#include "editor/webview/WebViewLauncherFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using vurn::WebViewLauncherFile;

namespace
{
// lstat does not follow links, so a link in place of the folder or file would not pass as either.
// Should the call fail, the zeroed mode matches no file type.
mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode;
}
} // namespace

TEST (WebViewLauncherFile, WritesAPrivateExecutableThatVanishesWithIt)
{
    auto parent = juce::File::createTempFile ("launcher-parent");
    parent.createDirectory();
    const std::string bytes = "#!/bin/sh\nexit 0\n";

    juce::File folder, file;

    {
        const auto launcher = WebViewLauncherFile::create (bytes.data(), bytes.size(), parent);
        ASSERT_NE (launcher, nullptr);
        folder = launcher->getFolder();
        file = launcher->getFile();

        EXPECT_EQ (folder.getParentDirectory(), parent);
        EXPECT_TRUE (file.getFileName().endsWith ("_juce_linux_subprocess"));
        EXPECT_TRUE (S_ISDIR (modeOf (folder)));
        // The mask takes in the setuid, setgid and sticky bits, so these have to be clear too.
        EXPECT_EQ (modeOf (folder) & 07777, (mode_t) 0700);
        EXPECT_TRUE (S_ISREG (modeOf (file)));
        EXPECT_EQ (modeOf (file) & 07777, (mode_t) 0700);
        EXPECT_EQ (file.loadFileAsString().toStdString(), bytes);

        // Each launch gets a folder of its own.
        const auto second = WebViewLauncherFile::create (bytes.data(), bytes.size(), parent);
        ASSERT_NE (second, nullptr);
        EXPECT_NE (second->getFolder(), folder);
    }

    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (folder.exists());
    // The second launcher's folder has to be gone as well.
    EXPECT_EQ (parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    parent.deleteRecursively();
}

TEST (WebViewLauncherFile, FailsWithoutLeavingAnythingWhereItCannotWrite)
{
    // /proc takes no new folders, not even from root.
    EXPECT_EQ (WebViewLauncherFile::create ("x", 1, juce::File ("/proc/no-such-folder")), nullptr);
}
