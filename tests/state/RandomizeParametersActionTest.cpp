/*
 * Tests randomising through the state manager, from the page's request to the sequencer. The
 * action checks its payload and replies at once, but files the work as a pending request that runs
 * when the message loop turns. The tests therefore look first at the reply and the request count,
 * then run the loop and inspect the engine, the cached snapshot and undo. The last test calls the
 * manager's own randomiser methods, which notify their listeners before they return.
 */
#include "StateManagerFixture.h"

#include "state/RandomizeParametersAction.h"

using namespace quaro::test;

namespace
{
// Text that does not parse comes back as a void var, with no test failure of its own.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}
} // namespace

TEST_F (StateManagerTest, RandomizeParametersAnswersAtOnceAndFilesOneRequestOnlyForAGoodPayload)
{
    struct Row
    {
        const char* payload;
        const char* reply;
        bool requested;
    };

    // The fixture has the master and three tracks, so indices 0 to 3 are valid and 4 is the first
    // one past the end. A fractional 2.9 is accepted, but the text "1" is not. The array payload
    // lacks both an index and ranges and gets the index error, so the index is judged first.
    const Row rows[] = {
        { R"({"trackIndex": 1, "ranges": [{"paramId": "filter_frequency"}]})", "Randomized successfully", true },
        { R"({"trackIndex": 2.9, "mode": "all", "ranges": [{"paramId": "a"}]})", "Randomized successfully", true },
        { R"({"trackIndex": 0, "ranges": [{"paramId": "a"}]})", "Randomized successfully", true },
        { R"({"trackIndex": 1, "ranges": []})", "Error: No parameter ranges provided", false },
        { R"({"trackIndex": 1, "ranges": [3, "x"]})", "Error: No parameter ranges provided", false },
        { R"({"trackIndex": 1})", "Error: No parameter ranges provided", false },
        // The request would run later and do nothing: the page hears now.
        { R"({"ranges": [{"paramId": "a"}]})", "Error: Invalid track index", false },
        { R"({"trackIndex": "1", "ranges": [{"paramId": "a"}]})", "Error: Invalid track index", false },
        { R"({"trackIndex": -1, "ranges": [{"paramId": "a"}]})", "Error: Invalid track index", false },
        { R"({"trackIndex": 4, "ranges": [{"paramId": "a"}]})", "Error: Invalid track index", false },
        { R"([1, 2])", "Error: Invalid track index", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        // The loop never turns between rows, so earlier requests are still pending. The count is
        // compared with its value before the call, not with zero.
        const auto before = manager->getNumPendingRequests();
        juce::StringArray replies;
        // Replies are collected in a list so that a second reply would be noticed as well as a
        // missing one.
        randomizeParameters (parse (row.payload), *manager, [&] (const juce::var& reply) { replies.add (reply.toString()); });

        ASSERT_EQ (replies.size(), 1) << "exactly one reply";
        EXPECT_EQ (replies[0], juce::String (row.reply));
        EXPECT_EQ (manager->getNumPendingRequests() - before, row.requested ? 1 : 0);
    }
}

TEST_F (StateManagerTest, ARangedRequestRunsLaterAsOneUndoStepOnItsTrack)
{
    ASSERT_GT (sequencer().addTrack ("FMKick"), 0);
    // Brings the new track into the manager's cache before the request names it. The listener
    // below is added afterwards, so this notification is not counted.
    manager->refreshAndNotify();
    const int track = sequencer().getNumTracks() - 1;
    // A fixed seed makes the random values the same in every run.
    sequencer().seedRandomiser (7);

    int fullStates = 0;
    manager->addFullStateListener ([&] (const auto&) { ++fullStates; });

    const auto payload = parse (R"({"trackIndex": 4, "mode": "stepParameters",
                                    "ranges": [{"paramId": "filter_frequency", "minValue": 300, "maxValue": 400,
                                                "stepIndices": [2, 5]}]})");
    juce::String reply;
    randomizeParameters (payload, *manager, [&] (const juce::var& r) { reply = r.toString(); });
    // The payload spells out track 4, so this confirms that the added track really has that index:
    // the fixture's tracks take 0 to 3.
    ASSERT_EQ (track, 4);
    EXPECT_EQ (reply, "Randomized successfully");
    EXPECT_FALSE (sequencer().hasStepParameter (track, 2, "filter_frequency")) << "nothing runs before the loop turns";

    // Turns the message loop until the request has run and the full state has been sent.
    ASSERT_TRUE (runUntil ([&] { return fullStates > 0; }));
    for (int step : { 2, 5 })
    {
        ASSERT_TRUE (sequencer().hasStepParameter (track, step, "filter_frequency"));
        const auto v = sequencer().getStepParameter (track, step, "filter_frequency");
        EXPECT_GE (v, 300.0f);
        EXPECT_LE (v, 400.0f);
    }
    // Step 3 lies between the two requested steps and must stay untouched, so the indices are a
    // list and not a span.
    EXPECT_FALSE (sequencer().hasStepParameter (track, 3, "filter_frequency"));
    EXPECT_EQ (sequencer().getTrackParameterValue (track, "filter_enabled"), 1.0f) << "its effect switched on";

    // The snapshot shows it, and one undo takes it back.
    const auto snapshot = manager->getStateSnapshot();
    // Stays false if the parameter is absent from the cached track, so a missing entry fails the
    // test as well.
    bool cached = false;
    for (const auto& p : snapshot.tracks[(size_t) track]->parameters)
        if (p.id == "filter_frequency")
            cached = p.stepHasValue[2] && p.stepHasValue[5] && ! p.stepHasValue[3];
    EXPECT_TRUE (cached);
    EXPECT_TRUE (host->presetModified);

    // The request wrote two steps and possibly the effect switch, yet counts as one entry in the
    // undo history.
    ASSERT_TRUE (manager->getUndoManager().canUndo());
    manager->getUndoManager().undo();
    EXPECT_FALSE (sequencer().hasStepParameter (track, 2, "filter_frequency"));
}

TEST_F (StateManagerTest, RandomiserEntryPointsRebuildAndNotifyTheFullStateListeners)
{
    using Op = void (*) (SequencerStateManager&);
    // Lambdas without captures convert to plain function pointers, which lets methods with
    // different arguments share one table.
    const std::pair<const char*, Op> rows[] = {
        { "pattern", [] (SequencerStateManager& m) { m.randomizePattern(); } },
        { "track parameters", [] (SequencerStateManager& m) { m.randomizeTrackParameters(); } },
        { "step parameters", [] (SequencerStateManager& m) { m.randomizeStepParameters(); } },
        { "one parameter", [] (SequencerStateManager& m) { m.randomizeStepParametersForTrackParameter (1, "filter_frequency"); } },
    };

    for (const auto& [name, op] : rows)
    {
        SCOPED_TRACE (name);
        int full = 0, quick = 0;
        const auto f = manager->addFullStateListener ([&] (const auto&) { ++full; });
        const auto q = manager->addQuickStateListener ([&] (const auto&) { ++quick; });
        // Taken before the operation. The tracks are held by pointer, so the comparison below asks
        // whether the entry was replaced by a new one, not whether its contents differ.
        const auto before = manager->getStateSnapshot();
        op (*manager);
        // Checked without turning the loop: the notification has to arrive during the call itself,
        // once, and as a full state instead of a quick one.
        EXPECT_EQ (full, 1);
        EXPECT_EQ (quick, 0);
        EXPECT_NE (manager->getStateSnapshot().tracks[1], before.tracks[1]) << "entries rebuilt";
        // The listeners refer to counters that end with this pass, so they must be gone before the
        // next row notifies again.
        manager->removeFullStateListener (f);
        manager->removeQuickStateListener (q);
    }

    // The pattern randomiser leaves the master's steps alone and puts its parameters back to their defaults.
    sequencer().setTrackParameter (0, "filter_frequency", 1234.0f);
    // The filter was moved to 1234 just before, so a randomiser that skipped the master's
    // parameters would fail the comparison with the default.
    manager->randomizePattern();
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition ("filter_frequency");
    ASSERT_NE (d, nullptr);
    // The tolerance is relative, one part in 100000 of the default, to allow for float rounding.
    EXPECT_NEAR (sequencer().getTrackParameterValue (0, "filter_frequency"), d->defaultValue, d->defaultValue * 1e-5f);
    for (int s = 0; s < 64; ++s)
        EXPECT_FALSE (sequencer().getStep (0, s));
}
