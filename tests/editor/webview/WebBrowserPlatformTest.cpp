#include "editor/webview/WebBrowserPlatform.h"

#include "../WebViewTestSupport.h"
#include "editor/WebEngineUnavailableView.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using Platform = vurn::WebBrowserComponent::Impl::Platform;
using quaro::test::PageHarness;
using quaro::test::ScopedBundleDir;

namespace
{
juce::String environmentOf (int pid)
{
    juce::MemoryBlock block;
    juce::File ("/proc/" + juce::String (pid) + "/environ").loadFileAsData (block);
    std::string entries (static_cast<const char*> (block.getData()), block.getSize());
    std::replace (entries.begin(), entries.end(), '\0', '\n');
    return juce::String::fromUTF8 (entries.data(), (int) entries.size());
}

/** Runs the named test again in a child process with this display, where no
    other test has loaded anything before it. */
void expectPassesInAProcessOfItsOwn (const char* testName)
{
    const auto result = quaro::test::runTestInChild (testName, { { "DISPLAY", juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).toStdString() } });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("[  PASSED  ] 1 test.")) << result.output;
}
} // namespace

TEST (WebBrowserPlatform, AFailedBundleFallsBackToTheSystemEngine)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    const auto bundle = quaro::test::makeBrokenBundle();
    ScopedBundleDir useBundle (bundle.getFullPathName());

    PageHarness harness;
    EXPECT_EQ (harness.view().getEngineFailureMessage(), "");
    ASSERT_TRUE (harness.loadPage());

    const auto environment = environmentOf (harness.childProcessId());
    EXPECT_FALSE (environment.contains ("JUCE_WEBKIT_BUNDLE_DIR=")) << "the second start runs without the bundle";
    EXPECT_FALSE (environment.contains ("WEBKIT_EXEC_PATH="));
    EXPECT_TRUE (environment.contains ("GDK_BACKEND=x11\n"));
}

// Runs itself again in child processes that cannot load WebKitGTK, with and
// without a (broken) bundle, and checks the failure text there.
TEST (WebBrowserPlatform, NamesWhatFailedWhenNoEngineStarts)
{
    if (! quaro::test::isChildProcess())
    {
        for (const auto withBundle : { false, true })
        {
            SCOPED_TRACE (withBundle ? "broken bundle, no system engine" : "no bundle, no system engine");
            auto environment = quaro::test::environmentHidingWebKit (true);

            if (withBundle)
                environment["QUARO_TEST_BUNDLE"] = quaro::test::makeBrokenBundle().getFullPathName().toStdString();

            const auto result = quaro::test::runTestInChild ("WebBrowserPlatform.NamesWhatFailedWhenNoEngineStarts", environment);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (result.output.contains ("[  PASSED  ] 1 test.")) << result.output;
        }

        return;
    }

    const auto bundle = juce::SystemStats::getEnvironmentVariable ("QUARO_TEST_BUNDLE", {});
    ScopedBundleDir useBundle (bundle);

    std::map<juce::String, std::vector<juce::var>> received;
    ProtectedWebView view (PageHarness::makeOptions (received));
    juce::StringArray failures;
    view.onEngineFailure = [&] (const juce::String& reason) { failures.add (reason); };

    // The children start, and fail, after the view is built.
    const auto expected = bundle.isEmpty() ? juce::String (Platform::noEngineText) : Platform::bundleStartFailedText (bundle);
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return view.getEngineFailureMessage().isNotEmpty(); }));
    EXPECT_EQ (view.getEngineFailureMessage(), expected);
    EXPECT_EQ (failures, juce::StringArray (expected)) << "the view's owner heard it once";
    EXPECT_EQ (view.isEngineMissing(), bundle.isEmpty()) << "only with no engine at all is starting again no help";

    std::optional<vurn::WebBrowserComponent::EvaluationResult> result;
    view.evaluateJavascript ("1", [&] (auto r) { result.emplace (std::move (r)); });
    ASSERT_TRUE (result.has_value() && result->getError() != nullptr);
    EXPECT_EQ (result->getError()->message, expected);

    // What the editor lays over the view in this case.
    const WebEngineUnavailableView fallback (view.getEngineFailureMessage(), false);
    EXPECT_EQ (fallback.getDetails().back(), (WebEngineUnavailableView::Row { "Engine", expected }));
    EXPECT_TRUE (quaro::test::webViewChildProcesses().empty()) << "a failed start leaves no child behind";
}

// Loading the engine's library into the host takes a good part of the
// editor's opening: with the system engine, only the child loads it. Run in a
// child process of its own, so no other test has loaded it there before.
TEST (WebBrowserPlatform, AStartedEngineLeavesItsLibraryOutOfTheHostProcess)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    if (! quaro::test::isChildProcess())
        return expectPassesInAProcessOfItsOwn ("WebBrowserPlatform.AStartedEngineLeavesItsLibraryOutOfTheHostProcess");

    ScopedBundleDir noBundle ({});
    PageHarness harness;
    ASSERT_EQ (harness.view().getEngineFailureMessage(), "");
    ASSERT_TRUE (harness.loadPage());

    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    EXPECT_FALSE (maps.contains ("libwebkit2gtk")) << "the host process mapped the engine's library";
}

// A bundle whose engine fails hands over to the system's in a new child; the
// host process loads neither engine's library to learn what it has, as that
// library could clash with the host's own toolkit. In a child process of its
// own, so no other test has loaded it there before.
TEST (WebBrowserPlatform, AFailedBundleHandsOverWithoutLoadingAnEngineIntoTheHost)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    if (! quaro::test::isChildProcess())
        return expectPassesInAProcessOfItsOwn ("WebBrowserPlatform.AFailedBundleHandsOverWithoutLoadingAnEngineIntoTheHost");

    const auto bundle = quaro::test::makeBrokenBundle();
    ScopedBundleDir useBundle (bundle.getFullPathName());
    PageHarness harness;
    ASSERT_EQ (harness.view().getEngineFailureMessage(), "");
    ASSERT_TRUE (harness.loadPage());

    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    EXPECT_FALSE (maps.contains ("libwebkit2gtk")) << "the host process mapped an engine's library";
    EXPECT_FALSE (maps.contains ("libgtk-3")) << "the host process mapped the engine's toolkit";
}

// A child that hangs in its toolkit's setup never reports its window: the
// view is built without waiting for it, and closing the view meanwhile ends
// the child at once.
TEST (WebBrowserPlatform, AViewClosedWhileItsChildHangsInItsSetupEndsTheChildAtOnce)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    // A name of its own (tests run side by side), removed however the test ends.
    const juce::TemporaryFile markerFile ("hang-marker");
    const auto& marker = markerFile.getFile();
    const quaro::test::ScopedEnvironmentVariable modules ("GTK3_MODULES", QUARO_HANGING_GTK_MODULE);
    const quaro::test::ScopedEnvironmentVariable once ("QUARO_TEST_HANG_ONCE", marker.getFullPathName().toRawUTF8());
    ScopedBundleDir noBundle ({});
    const auto before = quaro::test::webViewChildProcesses();

    std::map<juce::String, std::vector<juce::var>> received;
    const auto building = juce::Time::getMillisecondCounterHiRes();
    auto view = std::make_unique<ProtectedWebView> (PageHarness::makeOptions (received));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - building, 1000.0 * quaro::test::timeBoundScale) << "the view waited for its child";
    view->goToURL (vurn::WebBrowserComponent::resourceProviderRoot());

    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return marker.exists(); })) << "the child did not reach its toolkit's setup";
    EXPECT_EQ (view->getEngineFailureMessage(), "") << "still starting";
    int hanging = 0;

    for (const auto pid : quaro::test::webViewChildProcesses())
        if (std::find (before.begin(), before.end(), pid) == before.end())
            hanging = pid;

    ASSERT_NE (hanging, 0);

    const auto closing = juce::Time::getMillisecondCounterHiRes();
    view.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 100.0 * quaro::test::timeBoundScale);
    EXPECT_NE (::kill (hanging, 0), 0) << "the hanging child was not ended and reaped";
}
