#include "editor/actions/ActionCodes.h"
#include "editor/actions/ActionDispatcher.h"
#include "editor/actions/ActionFamilies.h"
#include "persistence/StrictJson.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace
{
/** The editor's side of the dispatcher, written down in call order. */
struct RecordingHost : ActionDispatcher::Host
{
    bool isBounceRunning() const override { return bounceRunning; }
    void markPageConnected() override { connected = true; }
    void emitTrackMetadataUpdate (int trackIndex) override { log.push_back ("metadata " + juce::String (trackIndex)); }

    // Tests flip these two directly: bounceRunning closes the gate before a call, and connected is
    // set back to false wherever a later call must prove that it sets the flag or leaves it alone.
    bool bounceRunning = false;
    bool connected = false;
    std::vector<juce::String> log;
};

/** Catches what the dispatcher writes to the framework's logger. */
struct RecordingLogger : juce::Logger
{
    // The framework keeps a plain pointer and does not own the logger, so the destructor must
    // unset it or later log calls would reach a dead object. It sets null and does not bring back
    // an earlier logger, so two of these must not be nested.
    RecordingLogger() { juce::Logger::setCurrentLogger (this); }
    ~RecordingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

class ActionDispatcherTest : public ::testing::Test
{
protected:
    /** Every named code answers "handled <code> <payload>" unless a test replaces it. */
    void SetUp() override
    {
        // The handler runs long after the loop, so it takes its own copy of the code; the loop's
        // action reference would no longer be valid by then.
        for (const auto& action : ActionCodes::named)
            dispatcher.setHandler (action.code, [this, code = action.code] (const juce::var& payload, const BridgeReply& reply)
            {
                // Logged before the reply goes out, so a normal call leaves "handler 12" and then
                // "reply" in the log.
                host.log.push_back ("handler " + juce::String (code));
                // The payload is written back as JSON, which keeps a void payload ("null") apart
                // from an empty object ("{}").
                reply ("handled " + juce::String (code) + " " + vurn::StrictJson::toString (payload));
            });
    }

    /** The replies to one call, in order; the host log gets "reply" for each. */
    std::vector<juce::var> call (const juce::Array<juce::var>& arguments)
    {
        // The completion writes into this local by reference, so call() suits only handlers that
        // reply before dispatch returns. A test with a deferred reply has to call dispatch itself.
        std::vector<juce::var> replies;
        dispatcher.dispatch (arguments, [&] (juce::var v)
        {
            host.log.push_back ("reply");
            replies.push_back (v);
        });
        return replies;
    }

    juce::String callOnce (const juce::Array<juce::var>& arguments)
    {
        const auto replies = call (arguments);
        // A non-fatal check, because ASSERT_EQ cannot be used in a function that returns a value.
        // The fallback text below then avoids front() on an empty vector.
        EXPECT_EQ (replies.size(), 1u) << "every call is answered exactly once";
        return replies.empty() ? juce::String ("<none>") : replies.front().toString();
    }

    static juce::var json (const char* text) { return juce::JSON::parse (text); }

    // Declared before the dispatcher, which is constructed with it: members are built in this
    // order and destroyed in reverse, so the host outlives its user.
    RecordingHost host;
    ActionDispatcher dispatcher { host };
};
} // namespace

TEST_F (ActionDispatcherTest, CoercesTheCodeAsTheFrameworkConvertsValues)
{
    struct Row
    {
        juce::var code;
        const char* reply;
    };
    // Fractions are cut toward zero (12.9 gives 12, -0.5 gives 0), text is read up to the first
    // character that is no digit, and what holds no number gives 0. 4294967308 is 2^32 + 12, so a
    // plain 32-bit wrap would turn it into the named code 12, and -4294967296 would become 0.
    const Row rows[] = {
        { 12, "handled 12 {}" },
        { juce::String ("12"), "handled 12 {}" },
        { 12.9, "handled 12 {}" },
        { -0.5, "handled 0 {}" },
        { juce::String ("  13 steps"), "handled 13 {}" },
        { juce::String ("abc"), "handled 0 {}" },
        { juce::var(), "handled 0 {}" },
        { true, "handled 1 {}" },
        { (juce::int64) 20, "handled 20 {}" },
        { json ("[12]"), "handled 0 {}" },
        // Huge numbers clamp instead of wrapping onto a valid code.
        { 4294967308.0, "Error: Invalid action type 2147483647" },
        { (juce::int64) 4294967308LL, "Error: Invalid action type 2147483647" },
        { juce::String ("4294967308"), "Error: Invalid action type 2147483647" },
        { juce::String ("-4294967296"), "Error: Invalid action type -2147483648" },
        { 1.0e300, "Error: Invalid action type 2147483647" },
    };

    for (const auto& row : rows)
    {
        // Printed as JSON, so a failing row shows whether the code was the number 12 or the text
        // "12".
        SCOPED_TRACE (vurn::StrictJson::toString (row.code));
        EXPECT_EQ (callOnce ({ row.code, json ("{}") }), row.reply);
    }
}

TEST_F (ActionDispatcherTest, RefusesMissingAndInvalidCodesWithoutConnectingThePage)
{
    // An empty argument list has its own reply; a void first argument does not, as it is read as
    // code 0 in the test above.
    EXPECT_EQ (callOnce ({}), "Error: Action type required");

    for (int code : { 5, 68, 80, 132, 147, 174, 177, 235, -1 })
    {
        SCOPED_TRACE (code);
        EXPECT_EQ (callOnce ({ code, json ("{}") }), "Error: Invalid action type " + juce::String (code));
    }

    EXPECT_FALSE (host.connected);
    // Ten replies: one for the missing code and nine for the codes in the loop. A handler that ran
    // would have added its own line.
    EXPECT_TRUE (host.log == std::vector<juce::String> (10, "reply")) << "no handler ran";
}

TEST_F (ActionDispatcherTest, AnswersTheUnnamedValidCodesAsUnsupportedAndConnects)
{
    for (int code : ActionCodes::unsupported)
    {
        SCOPED_TRACE (code);
        // Reset on each pass, so one code cannot profit from the flag that the code before it set.
        host.connected = false;
        EXPECT_EQ (callOnce ({ code }), "Error: Unsupported action type " + juce::String (code));
        EXPECT_TRUE (host.connected);
    }
}

TEST_F (ActionDispatcherTest, PassesThePayloadOrVoidAndIgnoresFurtherArguments)
{
    // Without a second argument the handler gets a void value, not an empty object. In the next
    // call the 99 must leave no trace in the reply.
    EXPECT_EQ (callOnce ({ 12 }), "handled 12 null");
    EXPECT_EQ (callOnce ({ 12, json (R"({"trackIndex":2,"on":true})"), 99 }), R"(handled 12 {"trackIndex":2,"on":true})");
}

TEST_F (ActionDispatcherTest, RunsOnlyTheAllowedActionsWhileABounceRuns)
{
    host.bounceRunning = true;

    for (const auto& action : ActionCodes::named)
    {
        SCOPED_TRACE (action.code);
        host.connected = false;
        // The expectation comes from the bounce handler's own predicate, so this test proves only
        // that the dispatcher obeys it; the list of codes is pinned in the bounce handler's tests.
        const bool allowed = BounceActionHandler::isAllowedDuringBounce (action.code);
        EXPECT_EQ (callOnce ({ action.code, json ("{}") }),
                   allowed ? "handled " + juce::String (action.code) + " {}" : juce::String ("Error: Audio bounce in progress"));
        // A call stopped at the gate must not mark the page connected, just like a call with an
        // invalid code.
        EXPECT_EQ (host.connected, allowed);
    }

    // Validity is checked before the gate.
    EXPECT_EQ (callOnce ({ 5 }), "Error: Invalid action type 5");
    // Code 45 passes the validity check, so here it is the gate that answers.
    EXPECT_EQ (callOnce ({ 45 }), "Error: Audio bounce in progress");
}

TEST_F (ActionDispatcherTest, TurnsAHandlerExceptionIntoAnErrorReplyAndALogLine)
{
    RecordingLogger logger;
    // Three ways to fail: an exception with a message, a thrown value that is no std::exception,
    // and an exception after the reply has gone out.
    dispatcher.setHandler (12, [] (const juce::var&, const BridgeReply&) { throw std::runtime_error ("step store broke"); });
    dispatcher.setHandler (20, [] (const juce::var&, const BridgeReply&) { throw 42; });
    dispatcher.setHandler (22, [] (const juce::var&, const BridgeReply& reply)
    {
        reply ("first");
        throw std::logic_error ("after the reply");
    });

    EXPECT_EQ (callOnce ({ 12 }), "Error: step store broke");
    EXPECT_EQ (callOnce ({ 20 }), "Error: Unknown error occurred");
    // The page has its answer already, so the later exception may not send a second one; callOnce
    // would count it. Only the log tells of it.
    EXPECT_EQ (callOnce ({ 22 }), "first");

    EXPECT_EQ (logger.lines, juce::StringArray ({ "Error in dispatch function: step store broke",
                                                  "Unknown error in dispatch function",
                                                  "Error in dispatch function: after the reply" }));
}

TEST_F (ActionDispatcherTest, DeliversOnlyTheFirstReplyEvenWhenAKeptCopyAnswersLater)
{
    BridgeReply kept;
    dispatcher.setHandler (12, [&] (const juce::var&, const BridgeReply& reply)
    {
        // The reply reference belongs to the running call, so a handler that answers later keeps a
        // copy made by copyReplyCallback.
        kept = BridgeReplies::copyReplyCallback (reply);
    });

    std::vector<juce::var> replies;
    // Calls dispatch directly because the replies vector has to live until the kept copy is used
    // below.
    dispatcher.dispatch ({ 12 }, [&] (juce::var v) { replies.push_back (v); });
    EXPECT_TRUE (replies.empty()) << "the handler defers its reply";

    kept ("later");
    // The second use must be swallowed: the once-only rule holds for the copy as well, after
    // dispatch has long returned.
    kept ("again");
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].toString(), "later");
}

TEST_F (ActionDispatcherTest, SurvivesAnEmptyOrThrowingCompletion)
{
    RecordingLogger logger;
    // Calling an empty std::function throws, and the fixture's handler for 12 does reply, so the
    // dispatcher has to cope with that itself. In the second call the completion's own exception
    // must not escape either.
    EXPECT_NO_THROW (dispatcher.dispatch ({ 12 }, {}));
    EXPECT_NO_THROW (dispatcher.dispatch ({ 12 }, [] (juce::var) { throw std::runtime_error ("page gone"); }));
}

TEST_F (ActionDispatcherTest, SendsTrackMetadataAfterTheReplyOfTheTrackSettingActions)
{
    struct Row
    {
        int code;
        const char* payload;
        std::vector<juce::String> log;
    };
    // An update needs both one of the listed actions and a numeric trackIndex of zero or more: 4.7
    // is cut to 4, while a text, -1, a missing index and an array payload send nothing. Codes 14
    // and 20 send nothing even with a valid index.
    const Row rows[] = {
        { 13, R"({"trackIndex":3,"length":8})", { "handler 13", "reply", "metadata 3" } },
        { 15, R"({"trackIndex":0})", { "handler 15", "reply", "metadata 0" } },
        { 18, R"({"trackIndex":"2"})", { "handler 18", "reply" } }, // a text is no index, as for the handler
        { 19, R"({"trackIndex":4.7})", { "handler 19", "reply", "metadata 4" } },
        { 190, R"({"trackIndex":1})", { "handler 190", "reply", "metadata 1" } },
        { 223, R"({"trackIndex":5})", { "handler 223", "reply", "metadata 5" } },
        { 227, R"({"trackIndex":6})", { "handler 227", "reply", "metadata 6" } },
        { 13, R"({"length":8})", { "handler 13", "reply" } },
        { 13, R"({"trackIndex":-1})", { "handler 13", "reply" } },
        { 13, "[3]", { "handler 13", "reply" } },
        { 14, R"({"trackIndex":3})", { "handler 14", "reply" } }, // the step position is not an option
        { 20, R"({"trackIndex":3})", { "handler 20", "reply" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        // The rows share one host, so the log must start empty for each exact comparison.
        host.log.clear();
        call ({ row.code, json (row.payload) });
        EXPECT_EQ (host.log, row.log);
    }

    // A handler that throws never returns, so nothing follows its error reply.
    RecordingLogger logger;
    dispatcher.setHandler (13, [] (const juce::var&, const BridgeReply&) { throw std::runtime_error ("x"); });
    host.log.clear();
    call ({ 13, json (R"({"trackIndex":3})") });
    // The replaced handler does not log, which leaves the error reply as the only entry although
    // the payload names track 3.
    EXPECT_EQ (host.log, std::vector<juce::String> { "reply" });
}

TEST_F (ActionDispatcherTest, RefusesPayloadsNestedTooDeeplyBeforeAnyHandler)
{
    // Alternates objects and arrays, so both kinds count toward the depth: nested (3) is
    // {"a":[{"a":1}]}. The second loop runs backwards to close each bracket in the reverse order
    // of opening.
    const auto nested = [] (int depth)
    {
        juce::String text;
        for (int i = 0; i < depth; ++i)
            text << (i % 2 == 0 ? "{\"a\":" : "[");
        text << "1";
        for (int i = depth - 1; i >= 0; --i)
            text << (i % 2 == 0 ? "}" : "]");
        return juce::JSON::parse (text);
    };

    // Checks both sides of the limit: maxPayloadDepth itself still reaches the handler, one level
    // more does not.
    EXPECT_TRUE (callOnce ({ 12, nested (ActionDispatcher::maxPayloadDepth) }).startsWith ("handled 12 {"));
    // The accepted call above has set the flag, so it is cleared to show that the refused ones
    // leave it alone.
    host.connected = false;
    EXPECT_EQ (callOnce ({ 12, nested (ActionDispatcher::maxPayloadDepth + 1) }), "Error: Payload nested too deeply");
    EXPECT_EQ (callOnce ({ 12, nested (5000) }), "Error: Payload nested too deeply");
    EXPECT_FALSE (host.connected);
}

TEST (ActionFamilies, AnswerEveryValidCodeOnceAndRunTheBounceHandlers)
{
    RecordingHost host;
    ActionDispatcher dispatcher (host);
    // The empty services mean no processor and no state manager, so most handlers can do no real
    // work here.
    ActionFamilies::registerAllActions (dispatcher, {});

    // Actions that need neither the processor nor the state manager answer as
    // they always do (the start of the reply).
    const std::map<int, const char*> answersWithoutServices {
        { 63, R"({"parameters":[],"processors":{},"processorsMeta":{"ZibKick1Voice":)" },
        { 64, "ERROR: Missing processorName parameter" },
        { 79, "ERROR: Empty URL" },
        { 140, "ok" },
        { 217, "ok" },
        { 218, "ok" },
        { 233, "Error: No quit prompt to resolve" },
        { 236, "ok" },
    };
    // Whole replies, as the page reads them.
    const std::map<int, const char*> repliesWithoutServices {
        { 160, R"("ok")" },
        { 178, R"({"success":false,"error":"No file paths provided"})" },
        { 179, R"("ok")" },
    };

    for (int code = -2; code <= 240; ++code)
    {
        SCOPED_TRACE (code);
        std::vector<juce::var> replies;
        dispatcher.dispatch ({ code, juce::JSON::parse ("{}") }, [&] (juce::var v) { replies.push_back (v); });
        // Fatal, since the next line reads replies[0].
        ASSERT_EQ (replies.size(), 1u);
        // As JSON a text reply carries quotes, so "ok" as a string and an object reply cannot be
        // confused; hence the escaped quotes in the expectations below.
        const auto reply = vurn::StrictJson::toString (replies[0]);

        // The branches run from the general to the particular: invalid codes, valid codes without
        // a name, the three bounce actions, the two tables, and last the reply built from the
        // action's own name.
        const auto action = ActionCodes::find (code);
        if (! ActionCodes::isValid (code))
            EXPECT_EQ (reply, "\"Error: Invalid action type " + juce::String (code) + "\"");
        else if (! action.has_value())
            EXPECT_EQ (reply, "\"Error: Unsupported action type " + juce::String (code) + "\"");
        else if (code == BounceActionHandler::startAudioBounce)
            EXPECT_EQ (reply, R"({"success":false,"error":"No processor"})");
        else if (code == BounceActionHandler::cancelAudioBounce)
            EXPECT_EQ (reply, R"({"success":false})");
        else if (code == BounceActionHandler::getAudioBounceStatus)
            EXPECT_EQ (reply, R"({"active":false,"progress":0.0})");
        else if (auto own = answersWithoutServices.find (code); own != answersWithoutServices.end())
            EXPECT_TRUE (replies[0].toString().startsWith (own->second)) << reply;
        else if (auto whole = repliesWithoutServices.find (code); whole != repliesWithoutServices.end())
            EXPECT_EQ (reply, juce::String (whole->second));
        else
            EXPECT_EQ (reply, "\"Error: " + juce::String (action->name.data(), action->name.size()) + " is not available yet\"");
    }
}
