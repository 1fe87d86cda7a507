/*
 * Checks how NativeFunctionsProvider connects page calls to native functions. buildOptions takes
 * in the registered functions and must come first; handleNativeFunctionCall then reads a record
 * with name, params and resultId, runs the function of that name and hands it a completion.
 * Calling the completion sends the result, with resultId returned as promiseId, to the callback
 * given to the constructor. A completion called on another thread is answered later from the
 * message loop, so a test has to run that loop before it looks.
 */
#include "editor/webview/NativeFunctionsProvider.h"

#include "../WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using vurn::NativeFunctionsProvider;
using vurn::WebBrowserComponent;

namespace
{
juce::var call (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

/** A provider whose answers are collected as JSON text. */
struct ProviderFixture
{
    // Declared before provider, whose callback writes to it, so it is built first and destroyed
    // last.
    std::vector<juce::String> sent;
    NativeFunctionsProvider provider { [this] (const juce::var& completion) { sent.push_back (juce::JSON::toString (completion, true)); } };
};
} // namespace

TEST (NativeFunctionsProvider, RoutesInvokeEventsAndListsTheFunctionsInNameOrder)
{
    ProviderFixture f;
    const auto noop = [] (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion) {};

    // Added in the order b, D, a, so the sorted list cannot come from the order of adding. In
    // bytes D is 68 and a is 97.
    const auto built = f.provider.buildOptions (WebBrowserComponent::Options()
                                                    .withNativeFunction ("b", noop)
                                                    .withNativeFunction ("D", noop)
                                                    .withNativeFunction ("a", noop));

    EXPECT_TRUE (built.isNativeIntegrationEnabled());
    ASSERT_EQ (built.getEventListeners().size(), 1u);
    EXPECT_EQ (built.getEventListeners()[0].first.toString(), "__juce__invoke");

    juce::StringArray names;
    // The functions appear as repeated entries under one key, one for each name.
    for (const auto& [key, value] : built.getInitialisationData())
        if (key == "__juce__functions")
            names.add (value.toString());

    EXPECT_EQ (names, juce::StringArray ({ "D", "a", "b" })) << "byte order: capitals first";

    ProviderFixture empty;
    EXPECT_TRUE (empty.provider.buildOptions (WebBrowserComponent::Options()).getEventListeners().empty());
}

TEST (NativeFunctionsProvider, AnswersReadableCallsOfKnownFunctionsWithTheirResultId)
{
    ProviderFixture f;
    std::vector<int> argumentCounts;

    f.provider.buildOptions (WebBrowserComponent::Options().withNativeFunction ("D", [&] (const juce::Array<juce::var>& args, auto complete)
    {
        argumentCounts.push_back (args.size());
        complete (args.isEmpty() ? juce::var ("none") : args[0]);
    }));

    struct Row
    {
        const char* payload;
        int expectedArguments; // -1: the function is not called
        const char* expectedAnswer;
    };

    // Params that are not an array give a call without arguments, but missing params give no call.
    // Names are matched by case, and the id must be an integer, so 9.0 is refused.
    const Row rows[] = {
        { R"({"name":"D","params":[12,"{}"],"resultId":7})", 2, R"({"promiseId": 7, "result": 12})" },
        { R"({"name":"D","params":{"a":1},"resultId":8})", 0, R"({"promiseId": 8, "result": "none"})" },
        { R"({"name":"d","params":[],"resultId":9})", -1, nullptr },
        { R"({"name":"D","params":[],"resultId":9.0})", -1, nullptr },
        { R"({"name":"D","resultId":10})", -1, nullptr },
        { R"("D")", -1, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        f.sent.clear();
        argumentCounts.clear();

        // Runs on the message thread, where the completion answers at once, so sent can be checked
        // without running the loop.
        f.provider.handleNativeFunctionCall (call (row.payload));

        if (row.expectedArguments < 0)
        {
            EXPECT_TRUE (argumentCounts.empty());
            EXPECT_TRUE (f.sent.empty());
        }
        else
        {
            EXPECT_EQ (argumentCounts, std::vector<int> { row.expectedArguments });
            EXPECT_EQ (f.sent, std::vector<juce::String> { row.expectedAnswer });
        }
    }
}

TEST (NativeFunctionsProvider, SendsWorkerThreadCompletionsFromTheMessageThreadInOrder)
{
    ProviderFixture f;
    std::vector<WebBrowserComponent::NativeFunctionCompletion> pending;

    f.provider.buildOptions (WebBrowserComponent::Options().withNativeFunction ("slow", [&] (const juce::Array<juce::var>&, auto complete)
    {
        pending.push_back (complete);
    }));

    for (int i = 0; i < 3; ++i)
        f.provider.handleNativeFunctionCall (call (("{\"name\":\"slow\",\"params\":[],\"resultId\":" + std::to_string (i) + "}").c_str()));

    ASSERT_EQ (pending.size(), 3u);

    // Completed on another thread in the order 2, 0, 1.
    std::thread worker ([&] { for (auto i : { 2, 0, 1 }) pending[(size_t) i] ("r" + juce::String (i)); });
    // Joined before sent is read, so the two threads cannot touch it together, and the loop has
    // not run yet.
    worker.join();

    EXPECT_TRUE (f.sent.empty()) << "nothing is sent from the worker thread itself";
    ASSERT_TRUE (quaro::test::runMessageLoopUntil ([&] { return f.sent.size() == 3; }, 5000));
    // The order is that of completion, not of the calls, and each answer keeps the id of its own
    // call.
    EXPECT_EQ (f.sent, (std::vector<juce::String> { R"({"promiseId": 2, "result": "r2"})",
                                                     R"({"promiseId": 0, "result": "r0"})",
                                                     R"({"promiseId": 1, "result": "r1"})" }));
}

TEST (NativeFunctionsProvider, DropsCompletionsThatOutliveIt)
{
    WebBrowserComponent::NativeFunctionCompletion kept;
    int sent = 0;

    {
        // The inner scope destroys the provider while kept still holds its completion.
        NativeFunctionsProvider provider ([&] (const juce::var&) { ++sent; });
        provider.buildOptions (WebBrowserComponent::Options().withNativeFunction ("keep", [&] (const juce::Array<juce::var>&, auto complete) { kept = complete; }));
        provider.handleNativeFunctionCall (call (R"({"name":"keep","params":[],"resultId":1})"));
    }

    ASSERT_NE (kept, nullptr);
    kept ("late, on the message thread");
    std::thread ([&] { kept ("late, on a worker"); }).join();
    // The condition stays false, so the loop runs for the full 50 ms and anything queued gets its
    // chance to arrive.
    quaro::test::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (sent, 0);
}
