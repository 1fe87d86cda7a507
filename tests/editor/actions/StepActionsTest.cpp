/*
 * Checks the calls that edit steps and step parameters: the reply text, the resulting song, the
 * modified flag and the undo history. Some calls act at once, while others only queue a request
 * that takes effect when runRequests is called, so their checks look at the song before and after
 * that. The batch call 144 is tested most closely: it refuses a malformed list without changing
 * anything, skips steps out of range, and puts what remains into one undo transaction. In a row,
 * the last function prepares the song before the call, and the one before it checks the result.
 */
#include "ActionFamilyFixture.h"

#include "state/UndoableMinimalAction.h"

#include <cmath>

namespace
{
using quaro::test::ActionFamilyTest;

// The helpers below work on this one parameter, so payloads whose effect they check must spell the
// same id.
const juce::String resonance { "filter_resonance" };

// Steps are read straight from the sequencer, while parameter values go through the manager.
// hasValue has to be asked separately from value, because a cleared step differs from one that
// holds a number.
class StepActionsTest : public ActionFamilyTest
{
protected:
    bool step (int t, int s) { return sequencer().getStep (t, s); }
    bool hasValue (int t, int s) { return manager->hasStepParameter (t, s, resonance); }
    float value (int t, int s) { return manager->getStepParameterValue (t, s, resonance); }
    void setValue (int t, int s, float v) { manager->setStepParameter (t, s, resonance, v); }
};
} // namespace

TEST_F (StepActionsTest, EditsRefusesAndFilesAsThePayloadSays)
{
    // Payloads count from 0 and success replies from 1: stepIndex 3 on trackIndex 1 is "Step 4 on
    // track 2". Error replies repeat the index as it was sent, and a missing or textual trackIndex
    // is read as -1. With four tracks of 64 steps, 4 and 64 are the first invalid indices. Only a
    // JSON true turns a step on; the number 1 turns it off.
    runRows ({
        // SET_STEP
        { 12, R"({"trackIndex":1,"stepIndex":3,"value":true})", "Step 4 on track 2 set to true", [&]
          {
              EXPECT_TRUE (step (1, 3));
              // The manager's cached track must follow the sequencer, or the two would disagree
              // after an edit.
              EXPECT_TRUE (cachedTrack (1)->steps[3]);
              EXPECT_TRUE (host->presetModified);
          } },
        { 12, R"({"trackIndex":1,"stepIndex":3,"value":1})", "Step 4 on track 2 set to false", [&] { EXPECT_FALSE (step (1, 3)); },
          [&] { manager->setStep (1, 3, true); } },
        { 12, R"({"trackIndex":1,"stepIndex":64,"value":true})", "ERROR: Invalid step index 64", [&] { EXPECT_FALSE (host->presetModified); } },
        { 12, R"({"stepIndex":3,"value":true})", "ERROR: Invalid track index -1", [&] { EXPECT_FALSE (host->presetModified); } },
        { 12, R"({"trackIndex":"1","stepIndex":3,"value":true})", "ERROR: Invalid track index -1", [&] { EXPECT_FALSE (step (1, 3)); } },
        { 12, R"({"trackIndex":4,"stepIndex":0,"value":true})", "ERROR: Invalid track index 4", {} },

        // SET_STEP_PARAMETER: the id is checked before the track and the step.
        { 22, R"({"trackIndex":2,"stepIndex":5,"paramId":"filter_resonance","value":0.25})", "Step parameter filter_resonance set", [&]
          {
              EXPECT_TRUE (hasValue (2, 5));
              EXPECT_FLOAT_EQ (value (2, 5), 0.25f);
              EXPECT_TRUE (host->presetModified);
          } },
        { 22, R"({"trackIndex":99,"stepIndex":99,"value":0.25})", "ERROR: Empty parameter ID", {} },
        { 22, R"({"stepIndex":99,"paramId":"filter_resonance"})", "ERROR: Invalid track index -1", {} },
        { 22, R"({"trackIndex":2,"stepIndex":-1,"paramId":"filter_resonance"})", "ERROR: Invalid step index -1", {} },

        // Requests answer before they run.
        { 53, R"({"trackIndex":2,"stepIndex":5,"paramId":"filter_resonance"})", "Step parameter filter_resonance cleared for step 6", [&]
          {
              // The value must still be there although the reply already says cleared; it goes
              // only when the request runs. Refused calls are checked by the pending count
              // instead, which must stay 0.
              EXPECT_TRUE (hasValue (2, 5));
              runRequests();
              EXPECT_FALSE (hasValue (2, 5));
              EXPECT_TRUE (manager->canUndo());
          },
          [&] { setValue (2, 5, 0.5f); } },
        { 53, R"({"trackIndex":2,"stepIndex":64,"paramId":"filter_resonance"})", "ERROR: Invalid step index 64",
          [&] { EXPECT_EQ (manager->getNumPendingRequests(), 0); } },
        { 48, R"({"trackIndex":3,"paramId":"filter_resonance"})", "Cleared all step automations for parameter filter_resonance on track 4", [&]
          {
              // Two steps far apart show that the parameter is cleared along the track and not
              // only on one step.
              runRequests();
              EXPECT_FALSE (hasValue (3, 0));
              EXPECT_FALSE (hasValue (3, 9));
          },
          [&] { setValue (3, 0, 0.1f); setValue (3, 9, 0.9f); } },
        { 48, R"({"trackIndex":3})", "ERROR: Empty parameter ID", [&] { EXPECT_EQ (manager->getNumPendingRequests(), 0); } },
        { 54, R"({"trackIndex":1})", "All step automations cleared for track 2", [&]
          {
              // The second parameter shows that this call, unlike 48, is not limited to one id.
              runRequests();
              EXPECT_FALSE (hasValue (1, 7));
              EXPECT_FALSE (manager->hasStepParameter (1, 8, "delay_mix"));
          },
          [&] { setValue (1, 7, 0.7f); manager->setStepParameter (1, 8, "delay_mix", 0.2f); } },
        { 54, "{}", "ERROR: Invalid track index -1", [&] { EXPECT_EQ (manager->getNumPendingRequests(), 0); } },
        { 44, R"({"trackIndex":2,"density":2})", "Pattern randomized for track 3", [&]
          {
              runRequests();
              // A density of 2 lies above a full pattern, so every step must come on, and the
              // result can be checked although the call is random.
              for (int s = 0; s < 64; ++s)
                  EXPECT_TRUE (step (2, s)) << s;
              EXPECT_TRUE (manager->canUndo());
          } },
        { 44, R"({"density":0.5})", "ERROR: Invalid track index -1", [&] { EXPECT_EQ (manager->getNumPendingRequests(), 0); } },

        // RANDOMIZE_STEP_PARAMETERS_FOR_TRACK_PARAMETER checks the track first and runs at once, without undo.
        { 76, R"({"trackIndex":9})", "ERROR: Invalid track index 9", {} },
        { 76, R"({"trackIndex":1})", "ERROR: Empty parameter ID", {} },
        { 76, R"({"trackIndex":1,"paramId":"filter_resonance"})", "Step parameters randomized for filter_resonance on track 2",
          [&] { EXPECT_FALSE (manager->canUndo()); } },
    });
}

TEST_F (StepActionsTest, TwoClearRequestsOfOneKindBothTakeEffect)
{
    // Both requests are queued before either runs. If the second replaced the first as one of the
    // same kind, step 2 would keep its 0.2.
    setValue (1, 2, 0.2f);
    setValue (1, 6, 0.6f);

    EXPECT_EQ (call (53, R"({"trackIndex":1,"stepIndex":2,"paramId":"filter_resonance"})"), "Step parameter filter_resonance cleared for step 3");
    EXPECT_EQ (call (53, R"({"trackIndex":1,"stepIndex":6,"paramId":"filter_resonance"})"), "Step parameter filter_resonance cleared for step 7");
    runRequests();

    EXPECT_FALSE (hasValue (1, 2));
    EXPECT_FALSE (hasValue (1, 6));
    // Clearing step values must leave the track's own parameters in the cache.
    EXPECT_FALSE (cachedTrack (1)->parameters.empty());
}

//==============================================================================
TEST_F (StepActionsTest, BatchRefusesOnlyAMissingOrBadTrack)
{
    for (const auto* payload : { R"({"stepToggles":[{"stepIndex":3,"value":true}]})",
                                 R"({"trackIndex":4,"stepToggles":[{"stepIndex":3,"value":true}]})",
                                 R"({"trackIndex":"1","stepToggles":[{"stepIndex":3,"value":true}]})" })
    {
        SCOPED_TRACE (payload);
        // The expected number comes from the payload itself: a missing index and the text "1" are
        // no integers and give -1, while 4 is repeated as 4.
        const auto index = juce::JSON::parse (payload)["trackIndex"];
        EXPECT_EQ (call (144, payload), "ERROR: Invalid track index " + juce::String (index.isInt() ? (int) index : -1));
        EXPECT_FALSE (step (1, 3));
        EXPECT_FALSE (manager->canUndo());
        EXPECT_FALSE (host->presetModified);
    }
}

// Song of each row: track 2 has step 1 on with a resonance value of 0.5;
// nothing in the undo history. An array is an object to the framework's
// var::isObject: [[5,true]] used to turn step 1 off as {"stepIndex":0}.
TEST_F (StepActionsTest, BatchRefusesListsThatHoldOtherThanObjectsAndChangesNothing)
{
    // The history is cleared last, because the preparation may itself leave records. After that,
    // canUndo can only be true through the batch call.
    const auto arrange = [&]
    {
        manager->setStep (1, 0, true);
        setValue (1, 0, 0.5f);
        manager->getUndoManager().clearUndoHistory();
    };
    // Covers both what a bad list might have removed (step 0 and its value) and what it might have
    // added (step 3), besides the undo history and the modified flag.
    const auto unchanged = [&]
    {
        EXPECT_TRUE (step (1, 0));
        EXPECT_TRUE (hasValue (1, 0));
        EXPECT_FLOAT_EQ (value (1, 0), 0.5f);
        EXPECT_FALSE (step (1, 3));
        EXPECT_FALSE (manager->canUndo());
        EXPECT_FALSE (host->presetModified);
    };

    // Positions in the errors count from 1, so the 7 after a sound toggle is element 2. That sound
    // toggle must not be applied either: step 3 stays off, which means the lists are checked in
    // full before the first change. A string holding JSON is not accepted as a list.
    runRows ({
        { 144, R"({"trackIndex":1,"stepToggles":[[5,true]]})", "ERROR: Invalid stepToggles: element 1 is not an object", unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepToggles":[{"stepIndex":3,"value":true},7]})", "ERROR: Invalid stepToggles: element 2 is not an object",
          unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepToggles":[{"stepIndex":3,"value":true},null]})", "ERROR: Invalid stepToggles: element 2 is not an object",
          unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepToggles":{"stepIndex":3,"value":true}})", "ERROR: Invalid stepToggles: not an array", unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepToggles":"[{\"stepIndex\":3}]"})", "ERROR: Invalid stepToggles: not an array", unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepParameters":[["filter_resonance",[[0,null]]]]})", "ERROR: Invalid stepParameters: element 1 is not an object",
          unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepParameters":[{"paramId":"filter_resonance","changes":[[0,null]]}]})",
          "ERROR: Invalid stepParameters: element 1 change 1 is not an object", unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepParameters":[{"paramId":"filter_resonance","changes":{"stepIndex":0,"value":null}}]})",
          "ERROR: Invalid stepParameters: element 1 changes are not an array", unchanged, arrange },
        { 144, R"({"trackIndex":1,"stepParameters":5})", "ERROR: Invalid stepParameters: not an array", unchanged, arrange },
        // The toggles are sound, the parameters are not: neither applies.
        { 144, R"({"trackIndex":1,"stepToggles":[{"stepIndex":0,"value":false},{"stepIndex":3,"value":true}],
                   "stepParameters":[{"paramId":"filter_resonance","changes":[{"stepIndex":0,"value":null}]},"filter_resonance"]})",
          "ERROR: Invalid stepParameters: element 2 is not an object", unchanged, arrange },
        // Missing lists and nulls are no lists: nothing to do, as before.
        { 144, R"({"trackIndex":1,"stepToggles":null})", "Batch step changes applied", [&] { EXPECT_TRUE (step (1, 0)); }, arrange },
    });
}

TEST_F (StepActionsTest, BatchAppliesEveryChangeAsOneUndoStep)
{
    // These give the batch something to clear at step 0 and something to overwrite at step 2.
    // Clearing the history leaves the batch as the only thing to undo.
    setValue (1, 0, 0.4f);
    manager->setStepParameter (1, 2, "delay_mix", 0.6f);
    manager->getUndoManager().clearUndoHistory();

    // Of the four toggles only steps 3 and 5 are in range, and of the three resonance changes only
    // steps 0 and 1. The rest are dropped without an error, so the reply is the same as for a
    // clean batch.
    EXPECT_EQ (call (144, R"({"trackIndex":1,"undoDescription":"Paint",
                              "stepToggles":[{"stepIndex":3,"value":true},{"stepIndex":70,"value":true},{"stepIndex":1e20,"value":true},{"stepIndex":5,"value":true}],
                              "stepParameters":[{"paramId":"filter_resonance","changes":[{"stepIndex":0,"value":null},{"stepIndex":1,"value":0.25},{"stepIndex":-1,"value":1}]},
                                                {"paramId":"delay_mix","changes":[{"stepIndex":2,"value":0.75}]}]})"),
               "Batch step changes applied");

    EXPECT_TRUE (step (1, 3));
    EXPECT_TRUE (step (1, 5));
    EXPECT_FALSE (hasValue (1, 0));
    EXPECT_FLOAT_EQ (value (1, 1), 0.25f);
    EXPECT_FLOAT_EQ (manager->getStepParameterValue (1, 2, "delay_mix"), 0.75f);
    EXPECT_TRUE (host->presetModified);

    // Three records, in the order made, in the transaction the batch began.
    auto& history = manager->getUndoManager();
    // One record for the toggles and one for each of the two parameters, however many steps each
    // holds.
    ASSERT_EQ (history.getNumActionsInCurrentTransaction(), 3);
    EXPECT_EQ (history.getCurrentTransactionName(), "Paint");
    juce::Array<const juce::UndoableAction*> records;
    history.getActionsInCurrentTransaction (records);
    // The first two records are examined, the toggles and the resonance values. The casts are
    // asserted before use because a record of another class gives a null pointer.
    const auto* toggles = dynamic_cast<const UndoableMinimalAction*> (records[0]);
    const auto* values = dynamic_cast<const UndoableMinimalAction*> (records[1]);
    ASSERT_NE (toggles, nullptr);
    ASSERT_NE (values, nullptr);
    // std::get throws if the record holds another kind of change, so this line also tests the
    // kind.
    const auto& toggled = std::get<UndoableMinimalAction::BatchStepToggleChange> (toggles->getChange());
    ASSERT_EQ (toggled.changes.size(), 2u); // steps 70 and 1e20 are skipped
    EXPECT_EQ (toggled.patternIndex, -1);
    EXPECT_EQ (toggled.changes[0].stepIndex, 3);
    EXPECT_FALSE (toggled.changes[0].oldValue);
    EXPECT_TRUE (toggled.changes[0].newValue);
    const auto& valued = std::get<UndoableMinimalAction::BatchStepParameterChange> (values->getChange());
    ASSERT_EQ (valued.changes.size(), 2u);
    // The old value is what undo puts back, so it must be the 0.4 set before the batch.
    EXPECT_FLOAT_EQ (valued.changes[0].oldValue, 0.4f);
    EXPECT_TRUE (std::isnan (valued.changes[0].newValue)); // null clears
    // Step 1 had no value before the batch. NaN stands for that in the old value as well, so undo
    // can remove the 0.25 instead of writing a number.
    EXPECT_TRUE (std::isnan (valued.changes[1].oldValue));

    // One undo takes the whole batch back.
    ASSERT_TRUE (manager->undo());
    EXPECT_FALSE (step (1, 3));
    EXPECT_FALSE (step (1, 5));
    EXPECT_FLOAT_EQ (value (1, 0), 0.4f);
    // The step must have no value again, not a value of 0.
    EXPECT_FALSE (hasValue (1, 1));
    EXPECT_FLOAT_EQ (manager->getStepParameterValue (1, 2, "delay_mix"), 0.6f);
    // A second transaction left here would mean that the batch had been split.
    EXPECT_FALSE (manager->canUndo());
    ASSERT_TRUE (manager->redo());
    EXPECT_TRUE (step (1, 3));
    EXPECT_FLOAT_EQ (value (1, 1), 0.25f);
}

// The first call opens a transaction; the second sends beginUndoTransaction false and so adds its
// record to the open one. Without that flag, the undo below would take back only track 2.
TEST_F (StepActionsTest, BatchesOfSeveralTracksJoinOneUndoStep)
{
    EXPECT_EQ (call (144, R"({"trackIndex":1,"stepToggles":[{"stepIndex":0,"value":true}]})"), "Batch step changes applied");
    EXPECT_EQ (call (144, R"({"trackIndex":2,"beginUndoTransaction":false,"stepToggles":[{"stepIndex":1,"value":true}]})"),
               "Batch step changes applied");
    // Neither payload has an undoDescription, so the transaction carries the default name.
    EXPECT_EQ (manager->getUndoManager().getCurrentTransactionName(), "Batch Step Changes");

    ASSERT_TRUE (manager->undo());
    EXPECT_FALSE (step (1, 0));
    EXPECT_FALSE (step (2, 1));
    EXPECT_FALSE (manager->canUndo());

    // Nothing applicable: no record, but the song counts as modified.
    host->presetModified = false;
    // Step 64 is just past the end and the parameter list is empty, so nothing is left to apply,
    // yet the call still reports success.
    EXPECT_EQ (call (144, R"({"trackIndex":3,"stepToggles":[{"stepIndex":64,"value":true}],"stepParameters":[]})"),
               "Batch step changes applied");
    EXPECT_TRUE (host->presetModified);
    EXPECT_FALSE (manager->canUndo());
}
