/*
 * Checks the script text that WebBrowserComponent::Impl builds for a page, with no browser
 * running. One half covers the start scripts: the integration script, then a line for each
 * initialisation data key, then the caller's own scripts. The other half covers event scripts,
 * where a payload is written as JSON and then placed inside a single-quoted JavaScript string.
 */
#include "editor/webview/WebBrowserImpl.h"

#include <gtest/gtest.h>

using vurn::NativeFunctionsProvider;
using vurn::WebBrowserComponent;

TEST (WebBrowserImpl, PlacesTheIntegrationScriptAndInitialisationDataBeforeThePage)
{
    // The options the editor builds: one native function and nothing else.
    NativeFunctionsProvider provider ([] (const juce::var&) {});
    // The caller names only "D", yet the finished options also carry the version function and the
    // __juce__invoke event seen in the last two scripts.
    const auto built = provider.buildOptions (WebBrowserComponent::Impl::getOptions (
        WebBrowserComponent::Options().withNativeIntegrationEnabled().withNativeFunction ("D", [] (const juce::Array<juce::var>&, auto) {})));

    const auto scripts = WebBrowserComponent::Impl::makeUserScripts (built);

    ASSERT_EQ (scripts.size(), 4);
    // The integration script must be first, because the lines after it assign into
    // window.__JUCE__.initialisationData.
    EXPECT_EQ (scripts[0], WebBrowserComponent::Impl::integrationScript);
    EXPECT_EQ (scripts[1], "window.__JUCE__.initialisationData.__juce__platform = [\"linux\"];");
    EXPECT_EQ (scripts[2], "window.__JUCE__.initialisationData.__juce__functions = [\"D\",\"__juce__reportJuceFrameworkWebViewVersion\"];");
    EXPECT_EQ (scripts[3], "window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = [\"__juce__invoke\"];");
}

TEST (WebBrowserImpl, KeepsTheCallersScriptsAfterTheFrameworksOwn)
{
    // "zeta" is given twice, with "alpha" in between: both values are gathered into one array,
    // [1,2], at the place where the key first appeared. Keys keep the order of their first use and
    // are not sorted.
    const auto options = WebBrowserComponent::Options()
                             .withUserScript ("first();")
                             .withUserScript ("second();")
                             .withEventListener ("a", [] (const juce::var&) {})
                             .withInitialisationData ("zeta", 1)
                             .withInitialisationData ("alpha", juce::String ("x"))
                             .withInitialisationData ("zeta", 2);

    const auto scripts = WebBrowserComponent::Impl::makeUserScripts (options);

    EXPECT_EQ (scripts, juce::StringArray ({ WebBrowserComponent::Impl::integrationScript,
                                             "window.__JUCE__.initialisationData.zeta = [1,2];",
                                             "window.__JUCE__.initialisationData.alpha = [\"x\"];",
                                             "window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = [\"a\"];",
                                             "first();",
                                             "second();" }));

    // Without native integration or functions there is no version function.
    EXPECT_TRUE (WebBrowserComponent::Impl::getOptions (WebBrowserComponent::Options()).getNativeFunctions().empty());
}

TEST (WebBrowserImpl, EventScriptsSurviveApostrophesAndBackslashes)
{
    auto* object = new juce::DynamicObject();
    const juce::var payload (object);
    object->setProperty ("text", "it's a \\ back'slash");

    // The text is escaped twice. JSON turns the one backslash into two, and the single-quoted
    // string doubles each of those to four. The apostrophe needs nothing in JSON and gets its
    // backslash only in the second step.
    EXPECT_EQ (WebBrowserComponent::Impl::makeEventScript ("sequencerUpdate", payload),
               R"(window.__JUCE__.backend.emitByBackend("sequencerUpdate", '{"text":"it\'s a \\\\ back\'slash"}');)");
}

TEST (WebBrowserImpl, SeveralEventsGoAsOneScriptInTheirOrder)
{
    // The same event stands here twice, around another one, to show that repeats are neither
    // merged nor moved.
    const std::vector<WebBrowserComponent::Event> events { { "currentStepChanged", juce::var (3) },
                                                           { "trackTriggered", juce::var ("it's") },
                                                           { "currentStepChanged", juce::var (4) } };

    EXPECT_EQ (WebBrowserComponent::Impl::makeEventsScript (events),
               R"(window.__JUCE__.backend.emitByBackend("currentStepChanged", '3');)"
               R"(window.__JUCE__.backend.emitByBackend("trackTriggered", '"it\'s"');)"
               R"(window.__JUCE__.backend.emitByBackend("currentStepChanged", '4');)");
    // No events give an empty script, with no leftover wrapper text.
    EXPECT_EQ (WebBrowserComponent::Impl::makeEventsScript ({}), "");
}
