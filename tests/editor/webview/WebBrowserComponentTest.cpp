/*
 * Drives a real WebKitGTK child process through PageHarness, which builds the view, loads the page
 * and collects the events that the page sends back by name. Work goes to the page as scripts or
 * events and the answers arrive later through the message loop, so the tests send, run the loop
 * until a condition holds, and only then compare. Event counts add up over a harness's life, which
 * is why later waits in a test ask for a higher total. The last test runs the whole engine suite
 * again in a child process against the older library.
 */
#include "../WebViewTestSupport.h"

#include "editor/webview/WebBrowserPlatform.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>

using quaro::test::PageHarness;
using vurn::WebBrowserComponent;

// These run against the system's WebKitGTK 4.1 here, and against 4.0 in a
// child process that cannot load 4.1 (WebBrowserComponentOnWebKit40 below).
#define SKIP_WITHOUT_DISPLAY()                                     \
    if (! quaro::test::hasDisplay())                               \
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)"

namespace
{
// Flattens an evaluation into one string for table comparison: JSON for a value, the word
// undefined, or "error", the type's number and the message. A missing answer gets its own text, so
// it cannot be mistaken for a result.
juce::String resultText (const std::optional<WebBrowserComponent::EvaluationResult>& r)
{
    if (! r.has_value())
        return "(no answer)";

    // Undefined is caught before the JSON writer, so that it stays distinct from a null result.
    if (const auto* value = r->getResult())
        return value->isUndefined() ? "undefined" : juce::JSON::toString (*value, true);

    return "error " + juce::String ((int) r->getError()->type) + ": " + r->getError()->message;
}
} // namespace

TEST (WebBrowserComponentEngine, StartsTheChildAndServesThePageFromItsOwnScheme)
{
    // GTEST_SKIP returns from the function it stands in, so this has to be in the test body itself
    // and come before the harness opens a window.
    SKIP_WITHOUT_DISPLAY();
    PageHarness harness;

    ASSERT_EQ (harness.view().getEngineFailureMessage(), "");
    const auto child = harness.childProcessId();
    ASSERT_NE (child, 0) << "the child runs once the view is built";

    // The window comes once the child has built it, its engine's library loaded.
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return harness.view().getNumChildComponents() == 1; }))
        << "the child's window is embedded";
    EXPECT_TRUE (quaro::test::processMapsLibrary (child, quaro::test::expectedWebKitLibrary()));
    // This fails only when 4.0 is expected and the test process has 4.1 mapped; in a 4.1 run the
    // second half is false and the check passes whatever is loaded.
    EXPECT_FALSE (quaro::test::processMapsLibrary ((int) ::getpid(), "libwebkit2gtk-4.1") && quaro::test::expectedWebKitLibrary().contains ("4.0"));

    // The module script that sends "pageReady" came from juce://juce.backend/assets/index.js.
    ASSERT_TRUE (harness.loadPage());
    const auto ready = harness.events ("pageReady").front();
    EXPECT_EQ (ready["href"].toString(), "juce://juce.backend/");

    const auto data = ready["initialisationData"];
    // Function names come in character order, with '_' before 'e', while the event ids are not
    // sorted and end with the framework's own __juce__invoke.
    EXPECT_EQ (juce::JSON::toString (data["__juce__platform"], true), R"(["linux"])");
    EXPECT_EQ (juce::JSON::toString (data["__juce__functions"], true), R"(["__juce__reportJuceFrameworkWebViewVersion", "echo", "later"])");
    EXPECT_EQ (juce::JSON::toString (data["__juce__registeredGlobalEventIds"], true),
               R"(["pageReady", "echoed", "callResult", "fetchStatus", "roundTripsDone", "countDone", "__juce__invoke"])");

    // The page gets an empty array for each of these, not a missing entry, which would not print
    // as [].
    for (const auto* empty : { "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        EXPECT_EQ (juce::JSON::toString (data[empty], true), "[]") << empty;

    struct Row
    {
        const char* path;
        int status;
    };

    const Row rows[] = { { "/assets/index.css", 200 }, { "/vite.svg", 200 }, { "/vurn_synth_logo_white.png", 200 }, { "/missing.txt", 404 }, { "/logo.png", 404 } };

    // The scripts only start the requests. The answers may arrive in another order than the rows,
    // so the loop further down looks each one up by its path.
    for (const auto& row : rows)
        harness.view().evaluateJavascript ("quaroTest.reportStatus('" + juce::String (row.path) + "')");

    ASSERT_TRUE (harness.waitForEvents ("fetchStatus", std::size (rows)));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        const auto& statuses = harness.events ("fetchStatus");
        const auto found = std::find_if (statuses.begin(), statuses.end(), [&] (const auto& s) { return s["path"].toString() == row.path; });
        ASSERT_NE (found, statuses.end());
        EXPECT_EQ ((int) (*found)["status"], row.status) << (*found)["error"].toString();
        EXPECT_TRUE ((*found)["allowOrigin"].isVoid()) << "no origin header without an allowed origin";
    }
}

TEST (WebBrowserComponentEngine, MarksEveryPageFileWithTheAllowedOrigin)
{
    SKIP_WITHOUT_DISPLAY();
    PageHarness harness (juce::String ("juce://juce.backend"));
    ASSERT_TRUE (harness.loadPage());

    harness.view().evaluateJavascript ("quaroTest.reportStatus('/assets/index.css'); quaroTest.reportStatus('/missing.txt');");
    ASSERT_TRUE (harness.waitForEvents ("fetchStatus", 2));

    // The missing file is included on purpose: the origin header has to be on the error answer as
    // well as on the found file.
    for (const auto& answer : harness.events ("fetchStatus"))
    {
        SCOPED_TRACE (answer["path"].toString());
        EXPECT_EQ (answer["allowOrigin"].toString(), "juce://juce.backend") << "404 answers too";
    }

    EXPECT_EQ (harness.events ("fetchStatus")[0]["contentType"].toString(), "text/css");
}

TEST (WebBrowserComponentEngine, AnswersNativeFunctionCallsByResultIdEvenWhileHidden)
{
    SKIP_WITHOUT_DISPLAY();
    PageHarness harness;
    ASSERT_TRUE (harness.loadPage());

    // An unanswered call leaves its promise pending for good, which a test cannot wait for. The
    // race against a 300 ms timer turns that silence into the reply 'no answer', so all four calls
    // end in a callResult event.
    harness.view().evaluateJavascript (R"(
        quaroTest.callAndReport('echo', { text: "it's \\ \"quoted\"" });
        quaroTest.callAndReport('later', 41);
        quaroTest.callAndReport('__juce__reportJuceFrameworkWebViewVersion', 'ignored');
        Promise.race([quaroTest.callNative('unknownFunction'), new Promise((r) => setTimeout(() => r('no answer'), 300))])
            .then((result) => window.__JUCE__.backend.emitEvent('callResult', { name: 'unknownFunction', result }));
    )");

    ASSERT_TRUE (harness.waitForEvents ("callResult", 4));

    // Keyed by name because the calls finish in no fixed order: 'later' completes on a worker
    // thread and the unknown function only after its timer.
    std::map<juce::String, juce::String> results;
    for (const auto& r : harness.events ("callResult"))
        results[r["name"].toString()] = juce::JSON::toString (r["result"], true);

    EXPECT_EQ (results["echo"], R"({"text": "it's \\ \"quoted\""})");
    EXPECT_EQ (results["later"], "41") << "a completion from a worker thread";
    EXPECT_EQ (results["__juce__reportJuceFrameworkWebViewVersion"], "\"1.0.0\"");
    EXPECT_EQ (results["unknownFunction"], "\"no answer\"") << "an unknown function is never answered";

    // A reply that completes while the editor is hidden still reaches the page.
    harness.view().setVisible (false);
    harness.view().evaluateJavascript ("quaroTest.callAndReport('later', 'while hidden');");
    // The four earlier results are still counted, so five means that the hidden call has been
    // answered, and back() is that answer.
    ASSERT_TRUE (harness.waitForEvents ("callResult", 5));
    EXPECT_EQ (harness.events ("callResult").back()["result"].toString(), "while hidden");
}

TEST (WebBrowserComponentEngine, EvaluatesValuesUndefinedAndThrowsEachToItsOwnCallback)
{
    SKIP_WITHOUT_DISPLAY();
    PageHarness harness;
    ASSERT_TRUE (harness.loadPage());

    struct Row
    {
        const char* script;
        const char* expected;
    };

    // The expected text is a prefix. For the two failing scripts it stops after the error type, 1,
    // since the wording of the message comes from the engine.
    const Row rows[] = {
        { "1 + 2", "3" },
        { "({ a: [true, null, 'x'] })", R"({"a": [true, null, "x"]})" },
        { "undefined", "undefined" },
        { "document.title", "\"RI-909 Web UI\"" },
        { "throw new Error('boom')", "error 1: " },
        { "syntax error here", "error 1: " },
    };

    // All in flight at once: answers find their callbacks by id.
    std::vector<std::optional<WebBrowserComponent::EvaluationResult>> results (std::size (rows));

    // Each callback keeps its own index by value and writes into a slot that already exists. The
    // vector must not grow while answers are pending, and a swapped pair of answers would show up
    // as a mismatch in both rows.
    for (size_t i = 0; i < std::size (rows); ++i)
        harness.view().evaluateJavascript (rows[i].script, [&results, i] (auto r) { results[i].emplace (std::move (r)); });

    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return std::all_of (results.begin(), results.end(), [] (auto& r) { return r.has_value(); }); }));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (rows[i].script);
        EXPECT_TRUE (resultText (results[i]).startsWith (rows[i].expected)) << resultText (results[i]);
    }

    // Row 4 is the script that throws; the thrown text has to survive inside the engine's message.
    EXPECT_TRUE (results[4]->getError()->message.contains ("boom")) << results[4]->getError()->message;
}

TEST (WebBrowserComponentEngine, DeliversEventPayloadsIntactAndOnlyWhileVisible)
{
    SKIP_WITHOUT_DISPLAY();
    PageHarness harness;
    ASSERT_TRUE (harness.loadPage());

    // Each piece can break a different layer: quotes and backslashes the script literal, control
    // characters the JSON, and U+2028 and U+2029 line handling in scripts. The drum is a four-byte
    // UTF-8 character, which takes two units in a JavaScript string.
    const juce::String tricky (juce::CharPointer_UTF8 ("quote \" apostrophe ' backslash \\ \\\\n newline \n tab \t "
                                                       "bell \x07 separators \xe2\x80\xa8\xe2\x80\xa9 drum \xf0\x9f\xa5\x81 </script>"));
    auto* object = new juce::DynamicObject();
    // The var takes a reference to the object at once and so owns it; the properties set through
    // the raw pointer afterwards are seen through the payload too.
    const juce::var payload (object);
    object->setProperty ("text", tricky);
    object->setProperty ("number", 0.1f);
    object->setProperty ("list", juce::Array<juce::var> { 1, "two", juce::var() });

    // Hidden: dropped, not queued.
    harness.view().setVisible (false);
    // Sent before the visible event, so if it were queued it would come back as an additional
    // echo.
    harness.view().emitEventIfBrowserIsVisible ("echoEvent", "while hidden");
    harness.view().setVisible (true);
    harness.view().emitEventIfBrowserIsVisible ("echoEvent", payload);

    ASSERT_TRUE (harness.waitForEvents ("echoed", 1));
    // The condition is never true, so this runs the loop for the full 200 ms and gives an unwanted
    // second echo time to arrive before the count is checked.
    quaro::test::runMessageLoopUntil ([] { return false; }, 200);
    ASSERT_EQ (harness.events ("echoed").size(), 1u);

    const auto echoed = harness.events ("echoed").front();
    EXPECT_EQ (echoed["text"].toString(), tricky);
    EXPECT_EQ ((double) echoed["number"], (double) 0.1f) << "the engine's float, widened without rounding, both ways";
    EXPECT_EQ (juce::JSON::toString (echoed["list"], true), R"([1, "two", null])");

    // The editor's gate: only a loaded page on screen gets events.
    harness.view().emitEventIfLoaded ("echoEvent", "loaded and showing");
    // Two is the total for this harness: the payload's echo from before and this one.
    ASSERT_TRUE (harness.waitForEvents ("echoed", 2));
    EXPECT_EQ (harness.events ("echoed").back().toString(), "loaded and showing");
}

TEST (WebBrowserComponentEngine, KeepsTheViewOnItsOriginAndSendsNewWindowsOut)
{
    SKIP_WITHOUT_DISPLAY();

    // Away from the corner where the other tests' windows open, for the click.
    PageHarness harness (std::nullopt, { 760, 600 });
    ASSERT_TRUE (harness.loadPage());
    auto& view = harness.view();
    // Loading the page may already have recorded decisions, so the loop below counts from here.
    const auto before = view.decisions.size();

    struct Row
    {
        const char* url;
        bool allowed;
    };

    // The allowed address has to stay last: it reloads the page, while the refused ones leave the
    // page in place to run the next row's script.
    const Row rows[] = {
        { "https://example.com/", false },
        { "http://juce.backend/", false },
        { "about:blank", false },
        { "juce://juce.backend/index.html", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.url);
        view.evaluateJavascript ("window.location.href = '" + juce::String (row.url) + "';");
        // &row - rows is the row's index, so row 0 waits for one decision more than before and row
        // 2 for three. Without the index, later rows would pass on an earlier row's decision.
        ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return view.decisions.size() > before + (size_t) (&row - rows); }));
        EXPECT_EQ (view.decisions.back(), std::make_pair (juce::String (row.url), row.allowed));
    }

    // The allowed navigation reloads the page; the refused ones left it alone.
    ASSERT_TRUE (harness.waitForEvents ("pageReady", 2));
    EXPECT_EQ (harness.events ("pageReady").back()["href"].toString(), "juce://juce.backend/index.html");

    // A click on a link to a new window: the engine asks for one, the view
    // hands the address on and stays where it is.
    // Tests running side by side share the display, so the click is repeated
    // until it has reached this window.
    ASSERT_TRUE (harness.evaluate ("quaroTest.showLink('https://vurn.example/manual')").has_value());

    // Stops at the first new window, so a click that worked is not repeated. Each of the five
    // attempts waits up to two seconds for the engine's request.
    for (int attempt = 0; attempt < 5 && view.newWindows.isEmpty(); ++attempt)
    {
        view.getTopLevelComponent()->toFront (false);
        // Gives the window 50 ms to come to the front before the click, which goes to a screen
        // position and not to a particular window.
        quaro::test::runMessageLoopUntil ([] { return false; }, 50);
        ASSERT_TRUE (quaro::test::clickOnScreen (view.getScreenBounds().getCentre()));
        quaro::test::runMessageLoopUntil ([&] { return ! view.newWindows.isEmpty(); }, 2000);
    }

    ASSERT_FALSE (view.newWindows.isEmpty());
    EXPECT_EQ (view.newWindows[0], "https://vurn.example/manual");

    // Asked of the page itself, after the new window was reported: the address is still the one
    // from the last allowed navigation.
    const auto location = harness.evaluate ("window.location.href");
    ASSERT_TRUE (location.has_value() && location->getResult() != nullptr);
    EXPECT_EQ (location->getResult()->toString(), "juce://juce.backend/index.html");
}

TEST (WebBrowserComponentEngine, AKilledChildLeavesAWhiteViewWithTheFailureText)
{
    SKIP_WITHOUT_DISPLAY();
    PageHarness harness;
    ASSERT_TRUE (harness.loadPage());

    const auto child = harness.childProcessId();
    ASSERT_NE (child, 0);
    // SIGKILL cannot be caught, so the child has no chance to say goodbye and the view must notice
    // the loss from its own side.
    ASSERT_EQ (::kill (child, SIGKILL), 0);

    const juce::String exited = WebBrowserComponent::Impl::Platform::exitedText;
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return harness.view().getEngineFailureMessage() == exited; }));
    EXPECT_EQ (harness.view().getNumChildComponents(), 0) << "the embedded window is gone";

    // Nothing is sent any more; an evaluation is answered at once.
    std::optional<WebBrowserComponent::EvaluationResult> result;
    // No message loop runs between this call and the check, so the callback has to be called
    // before evaluateJavascript returns.
    harness.view().evaluateJavascript ("1", [&] (auto r) { result.emplace (std::move (r)); });
    ASSERT_TRUE (result.has_value());
    ASSERT_NE (result->getError(), nullptr);
    EXPECT_EQ (result->getError()->type, WebBrowserComponent::EvaluationResult::Error::Type::unknown);
    EXPECT_EQ (result->getError()->message, exited);
}

TEST (WebBrowserComponentOnWebKit40, PassesTheEngineTestsWithoutWebKit41)
{
    SKIP_WITHOUT_DISPLAY();
    auto environment = quaro::test::environmentHidingWebKit (false);
    // Tells the tests in the child which library to look for, since expecting the newer one would
    // fail them there.
    environment["QUARO_TEST_EXPECT_WEBKIT"] = "libwebkit2gtk-4.0";

    // The filter matches the seven engine tests and one symbol test, which makes the 8 below; the
    // number must change when an engine test is added. This test belongs to another suite, so the
    // child does not start itself again.
    const auto result = quaro::test::runTestInChild ("WebBrowserComponentEngine.*:WebKitSymbols.LoadsTheExpectedEngine", environment, 120000 * quaro::test::timeBoundScale);

    EXPECT_EQ (result.exitCode, 0) << result.output;
    // The exit code alone would not do: skipped tests leave it at 0 but are not counted as passed.
    EXPECT_TRUE (result.output.contains ("[  PASSED  ] 8 tests.")) << result.output;
}
