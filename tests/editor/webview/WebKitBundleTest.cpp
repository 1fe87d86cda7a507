/*
 * Checks how the folder of a WebKit bundle is chosen and when its content counts as usable. The
 * first test varies the two sources of the path and compares the resolved result. The second has
 * makeBundle build trees of empty files and asks which engine generation they qualify for, so
 * names, places and file types decide, not content. The last one puts the file type check to work
 * on a pipe, a device, a folder and a link.
 */
#include "editor/webview/WebKitBundle.h"

#include "../WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace vurn;
using quaro::test::ScopedBundleDir;
using quaro::test::ScopedEnvironmentVariable;

namespace
{
/** A bundle folder with the given files (empty) and folders. */
juce::File makeBundle (const juce::StringArray& files, const juce::StringArray& folders = {})
{
    // createTempFile only picks an unused name, so the folder still has to be made. The caller
    // deletes it.
    auto bundle = juce::File::createTempFile ("bundle");
    bundle.createDirectory();

    // Folders have a list of their own so that a row can put a folder where a file is expected,
    // such as lib/libwebkit2gtk-4.1.so.0.
    for (const auto& f : folders)
        bundle.getChildFile (f).createDirectory();

    for (const auto& f : files)
        bundle.getChildFile (f).create();

    return bundle;
}
} // namespace

// A set value wins over JUCE_WEBKIT_BUNDLE_DIR, which counts only as an absolute path or one under
// ~. "~/bundle" becomes the bundle folder in the user's home, while "bundle" is refused rather
// than looked up in the working directory. Existence is not asked for: /does/not/exist comes back
// as it is.
TEST (WebKitBundle, ResolvesTheFolderFromTheSetValueThenAnAbsoluteEnvironmentPath)
{
    struct Row
    {
        const char* setValue;
        const char* environment;
        juce::String expected;
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    const Row rows[] = {
        { "/opt/set", "/opt/env", "/opt/set" },
        { "", "/opt/env", "/opt/env" },
        { "", "/does/not/exist", "/does/not/exist" },
        { "", "~/bundle", home.getChildFile ("bundle").getFullPathName() },
        { "", "bundle", "" },
        { "", "./bundle", "" },
        { "", nullptr, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.setValue) + " | " + (row.environment != nullptr ? row.environment : "(unset)"));
        // Both objects live for one row, so they are gone before the next row makes its own.
        ScopedEnvironmentVariable environment ("JUCE_WEBKIT_BUNDLE_DIR", row.environment);
        ScopedBundleDir set (row.setValue);

        EXPECT_EQ (resolveWebKitBundleDirectory().getFullPathName(), row.expected);
        EXPECT_EQ (webViewBundleDir().getFullPathName(), row.expected);
    }
}

// A generation needs a regular library file under lib, with or without a version suffix, and a
// regular WebKitWebProcess in the libexec folder of the same generation. A half-present 4.1 does
// not block 4.0: with the 4.1 library alone beside libwebkit2gtk-4.0.so.37 and the 4.0 web
// process, the answer is webkit2gtk-4.0.
TEST (WebKitBundle, QualifiesAGenerationOnlyWithItsLibraryAndWebProcess)
{
    struct Row
    {
        const char* name;
        juce::StringArray files;
        juce::StringArray folders;
        const char* expected; // directory name of the variant, or nullptr
    };

    const Row rows[] = {
        { "complete 4.1", { "lib/libwebkit2gtk-4.1.so.0", "libexec/webkit2gtk-4.1/WebKitWebProcess" }, { "lib", "libexec/webkit2gtk-4.1" }, "webkit2gtk-4.1" },
        { "4.1 by its development name", { "lib/libwebkit2gtk-4.1.so", "libexec/webkit2gtk-4.1/WebKitWebProcess" }, { "lib", "libexec/webkit2gtk-4.1" }, "webkit2gtk-4.1" },
        { "4.1 library without its web process", { "lib/libwebkit2gtk-4.1.so" }, { "lib" }, nullptr },
        { "4.1 library, 4.0 web process only", { "lib/libwebkit2gtk-4.1.so", "libexec/webkit2gtk-4.0/WebKitWebProcess" }, { "lib", "libexec/webkit2gtk-4.0" }, nullptr },
        { "incomplete 4.1, complete 4.0", { "lib/libwebkit2gtk-4.1.so", "lib/libwebkit2gtk-4.0.so.37", "libexec/webkit2gtk-4.0/WebKitWebProcess" },
          { "lib", "libexec/webkit2gtk-4.0" }, "webkit2gtk-4.0" },
        { "both complete: 4.1 first", { "lib/libwebkit2gtk-4.0.so", "libexec/webkit2gtk-4.0/WebKitWebProcess", "lib/libwebkit2gtk-4.1.so.0", "libexec/webkit2gtk-4.1/WebKitWebProcess" },
          { "lib", "libexec/webkit2gtk-4.0", "libexec/webkit2gtk-4.1" }, "webkit2gtk-4.1" },
        { "web process is a folder", { "lib/libwebkit2gtk-4.1.so.0" }, { "lib", "libexec/webkit2gtk-4.1/WebKitWebProcess" }, nullptr },
        { "library is a folder", { "libexec/webkit2gtk-4.1/WebKitWebProcess" }, { "lib/libwebkit2gtk-4.1.so.0", "libexec/webkit2gtk-4.1" }, nullptr },
        { "empty folder", {}, {}, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto bundle = makeBundle (row.files, row.folders);
        const auto* variant = findBundledWebProcess (bundle);

        // The pointer is tested before the name is read through it, so a missing variant fails the
        // row instead of crashing the run.
        if (row.expected == nullptr)
            EXPECT_EQ (variant, nullptr);
        else
            EXPECT_TRUE (variant != nullptr && variant->directoryName == row.expected);

        bundle.deleteRecursively();
    }

    EXPECT_EQ (findBundledWebProcess (juce::File()), nullptr);
    EXPECT_EQ (findBundledWebProcess (juce::File ("/no/such/bundle")), nullptr);
}

TEST (WebKitBundle, AFifoOrDeviceIsNotARegularFile)
{
    const auto folder = makeBundle ({}, {});
    const auto fifo = folder.getChildFile ("pipe");
    // Asserted, since a pipe that was never made is no regular file either, and the check below
    // would prove nothing.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_FALSE (isRegularFile (fifo));
    // The device exists, so a check for existence alone would let it through.
    EXPECT_FALSE (isRegularFile (juce::File ("/dev/null")));
    EXPECT_FALSE (isRegularFile (folder));

    const auto file = folder.getChildFile ("file");
    file.create();
    const auto link = folder.getChildFile ("link");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (isRegularFile (file));
    EXPECT_TRUE (isRegularFile (link)) << "a link to a library counts, as system bundles use them";

    folder.deleteRecursively();
}
