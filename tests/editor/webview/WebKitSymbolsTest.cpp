#include "editor/webview/WebKitSymbols.h"

#include "../WebViewTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

using vurn::WebKitSymbols;

// Which engine a process can load is fixed once it has loaded one, so the
// other cases run in child processes with the libraries hidden.
TEST (WebKitSymbols, LoadsTheExpectedEngine)
{
    // With a bundle this process plays the web view child, which loads the
    // bundle's libraries; without, the plug-in, which asks for the system's.
    const auto bundle = juce::SystemStats::getEnvironmentVariable ("QUARO_TEST_BUNDLE", {});
    quaro::test::ScopedBundleDir useBundle (bundle);
    auto* symbols = bundle.isNotEmpty() ? WebKitSymbols::getInstance() : WebKitSymbols::getSystemInstance();

    const auto expected = quaro::test::expectedWebKitLibrary();
    const auto self = (int) ::getpid();

    if (expected == "none")
    {
        EXPECT_FALSE (symbols->isLoaded());
        EXPECT_FALSE (quaro::test::processMapsLibrary (self, "libwebkit2gtk"));
        return;
    }

    ASSERT_TRUE (symbols->isLoaded());
    EXPECT_TRUE (quaro::test::processMapsLibrary (self, expected));
    EXPECT_FALSE (quaro::test::processMapsLibrary (self, expected.contains ("4.1") ? "libwebkit2gtk-4.0" : "libwebkit2gtk-4.1"));
    EXPECT_TRUE (quaro::test::processMapsLibrary (self, "libgtk-3.so")) << "GTK found among the libraries WebKit mapped";
}

TEST (WebKitSymbols, FallsBackTo40ThenToNothing)
{
    struct Row
    {
        const char* name;
        bool hideBoth;
        bool withBrokenBundle;
        const char* expected;
    };

    const Row rows[] = {
        { "4.1 missing", false, false, "libwebkit2gtk-4.0" },
        { "both missing", true, false, "none" },
        // The bundle's unloadable 4.1 files are tried before the system's
        // 4.1; the system's 4.0 is still found by its plain name.
        { "4.1 unloadable in the bundle", false, true, "libwebkit2gtk-4.0" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto environment = quaro::test::environmentHidingWebKit (row.hideBoth);

        if (row.withBrokenBundle)
        {
            // Only the bundle hides 4.1 here.
            environment.erase ("LD_LIBRARY_PATH");
            environment["QUARO_TEST_BUNDLE"] = quaro::test::makeBrokenBundle (false).getFullPathName().toStdString();
        }

        environment["QUARO_TEST_EXPECT_WEBKIT"] = row.expected;
        const auto result = quaro::test::runTestInChild ("WebKitSymbols.LoadsTheExpectedEngine", environment);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("[  PASSED  ] 1 test.")) << result.output;
    }
}

// Runs itself again in a fresh child process, where nothing has loaded an
// engine yet, and checks there.
TEST (WebKitSymbols, ThePluginCodeLinksNoEngineLibrary)
{
    if (! quaro::test::isChildProcess())
    {
        const auto result = quaro::test::runTestInChild ("WebKitSymbols.ThePluginCodeLinksNoEngineLibrary");
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("[  PASSED  ] 1 test.")) << result.output;
        return;
    }

    const auto self = (int) ::getpid();

    for (const auto* library : { "libwebkit2gtk", "libjavascriptcoregtk", "libsoup", "libgtk-3", "libgdk-3" })
        EXPECT_FALSE (quaro::test::processMapsLibrary (self, library)) << library << " is linked into the plug-in's code";

    ASSERT_TRUE (WebKitSymbols::getSystemInstance()->isLoaded());
    EXPECT_TRUE (quaro::test::processMapsLibrary (self, "libwebkit2gtk"));
}
