#include "ProcessorActionFamilyFixture.h"
#include "editor/PageEvents.h"
#include "editor/actions/UndoAndStateActions.h"
#include "voices/AudioSampleImporter.h"

#include <functional>

using quaro::test::ProcessorActionFamilyTest;

namespace
{
using UndoAndStateActionsTest = ProcessorActionFamilyTest;

constexpr auto rangedRandomise = R"({"trackIndex": 1, "mode": "everything", "ranges": [{"paramId": "filter_frequency", "minValue": 0.2, "maxValue": 0.4}]})";
} // namespace

// Song of each row: the master and three snare tracks, track 2 with step 1
// on; nothing in the undo history.
TEST_F (UndoAndStateActionsTest, AnswersEachActionThroughTheStateManager)
{
    struct Row
    {
        int code;
        const char* payload;
        const char* reply;
        std::function<void (UndoAndStateActionsTest&)> check = {};
    };

    const auto stepIsOn = [] (bool on) { return [on] (UndoAndStateActionsTest& t) { EXPECT_EQ (t.sequencer().getStep (1, 0), on); }; };
    const auto pageUpdated = [] (UndoAndStateActionsTest& t) { EXPECT_GT (t.fullUpdates, 0); };
    const auto waiting = [] (int n) { return [n] (UndoAndStateActionsTest& t) { EXPECT_EQ (t.manager().getNumPendingRequests(), n); }; };

    const Row rows[] {
        { 40, "{}", "Pattern and automations cleared", [=] (auto& t) { stepIsOn (false) (t); pageUpdated (t); } },
        { 41, "{}", "Pattern randomized", pageUpdated },
        { 42, "{}", "Step parameters randomized", pageUpdated },
        { 43, "{}", "Track parameters randomized", pageUpdated },
        // Answered at once; the clearing follows later as a request.
        { 47, "{}", "All triggers cleared", [] (auto& t) { EXPECT_TRUE (t.sequencer().getStep (1, 0)); EXPECT_EQ (t.manager().getNumPendingRequests(), 1); } },
        { 84, rangedRandomise, "Randomized successfully", waiting (1) },
        { 84, R"({"trackIndex": 1})", "Error: No parameter ranges provided", waiting (0) },
        // Nothing to take back is said so, not reported as done.
        { 85, "{}", "Nothing to undo" },
        { 86, "{}", "Nothing to redo" },
        { 87, "{}", "Parameter change group committed" },
        { 88, "{}", "false" },
        { 89, "{}", "false" },
        { 90, "{}", "Parameter change group started", [] (auto& t) { EXPECT_EQ (t.manager().getUndoTransactionDepth(), 1); } },
        { 93, R"({"afterState": "<Sequencer/>"})", "ERROR: Invalid state data", [] (auto& t) { EXPECT_FALSE (t.manager().canUndo()); } },
        { 95, R"({"type": "everything"})", "ERROR: Unknown operation type" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        buildSong (3);
        sequencer().setStep (1, 0, true);

        EXPECT_EQ (callText (row.code, row.payload), row.reply);
        if (row.check)
            row.check (*this);
    }
}

TEST_F (UndoAndStateActionsTest, ReadsTheFullStateAndTheUndoSnapshot)
{
    const auto state = call (60);
    ASSERT_TRUE (state.isObject());
    ASSERT_TRUE (state["tracks"].isArray());
    EXPECT_EQ (state["tracks"].size(), 4);

    const auto xml = callText (94);
    EXPECT_TRUE (xml.startsWith ("<?xml")) << xml.substring (0, 40);
    EXPECT_TRUE (xml.contains ("\r\n"));
    EXPECT_FALSE (xml.contains ("playing=")) << "the transport is no part of an undo snapshot";
}

TEST_F (UndoAndStateActionsTest, UndoesAndRedoesOneGroupedEditAtATime)
{
    EXPECT_EQ (callText (90), "Parameter change group started");
    manager().setTrackName (1, "Grouped");
    EXPECT_EQ (callText (87), "Parameter change group committed");
    EXPECT_EQ (manager().getUndoManager().getUndoDescription(), "Parameter Change");
    EXPECT_EQ (callText (88), "true");

    EXPECT_EQ (callText (85), "Undo performed");
    EXPECT_NE (sequencer().getTrackName (1), "Grouped");
    EXPECT_EQ (callText (88), "false");
    EXPECT_EQ (callText (89), "true");

    EXPECT_EQ (callText (86), "Redo performed");
    EXPECT_EQ (sequencer().getTrackName (1), "Grouped");
}

// Requests made before the first is served all run, each as an undo step
// of its own.
TEST_F (UndoAndStateActionsTest, QueuesDeferredRequestsInTheOrderMade)
{
    sequencer().setStep (1, 0, true);
    EXPECT_EQ (callText (84, rangedRandomise), "Randomized successfully");
    EXPECT_EQ (callText (47), "All triggers cleared");
    EXPECT_EQ (callText (84, rangedRandomise), "Randomized successfully");
    EXPECT_EQ (manager().getNumPendingRequests(), 3);

    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (manager().getNumPendingRequests() > 0 && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    ASSERT_EQ (manager().getNumPendingRequests(), 0);
    EXPECT_FALSE (sequencer().getStep (1, 0));

    juce::StringArray steps;
    while (manager().canUndo())
    {
        steps.add (manager().getUndoManager().getUndoDescription());
        manager().undo();
    }
    // Newest first: the kinds are served in their fixed order (randomising
    // before clearing), each kind in the order made.
    EXPECT_EQ (steps.joinIntoString (", "), "Clear All Triggers, Randomize Parameters, Randomize Parameters");
    EXPECT_TRUE (sequencer().getStep (1, 0));
}

// A record's "changes" and "oldMappings" take objects; an array is one to the
// framework's var::isObject, and was read as an element of default values.
// Song of each row as above: track 2 with step 1 on.
TEST_F (UndoAndStateActionsTest, MinimalRecordsSkipArraysWhereTheyTakeObjects)
{
    struct Row
    {
        const char* payload;
        const char* reply;
        bool recorded;
    };

    const Row rows[] {
        { R"({"type":"batch_step_toggle","trackIndex":1,"changes":[[0,true,false]]})", "Warning: No changes to record", false },
        { R"({"type":"batch_step_parameter","trackIndex":1,"paramId":"filter_frequency","changes":[[0,null,0.5]]})",
          "Warning: No changes to record", false },
        { R"({"type":"batch_parameter_change","trackIndex":1,"changes":[["filter_frequency",0,1]]})", "Warning: No changes to record", false },
        // Only the object is recorded, so undoing it leaves step 1 alone.
        { R"({"type":"batch_step_toggle","trackIndex":1,"changes":[[0],{"stepIndex":2,"oldValue":false,"newValue":true}]})",
          "Batch undo recorded", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        buildSong (3);
        sequencer().setStep (1, 0, true);

        EXPECT_EQ (callText (95, row.payload), row.reply);
        EXPECT_EQ (manager().canUndo(), row.recorded);
        if (row.recorded)
        {
            EXPECT_EQ (callText (85), "Undo performed");
        }
        EXPECT_TRUE (sequencer().getStep (1, 0));
    }
}

TEST_F (UndoAndStateActionsTest, TellsWhetherUndoAndRedoCanAndTheNamesOfTheirEdits)
{
    const auto history = [this] { return juce::JSON::toString (call (UndoAndStateActions::getUndoHistoryCode), true); };
    EXPECT_EQ (history(), R"({"canUndo": false, "canRedo": false, "undoDescription": "", "redoDescription": ""})");

    EXPECT_EQ (callText (90, R"({"name": "Step 5 on Kick"})"), "Parameter change group started");
    manager().setTrackName (1, "Grouped");
    EXPECT_EQ (callText (87), "Parameter change group committed");
    EXPECT_EQ (history(), R"({"canUndo": true, "canRedo": false, "undoDescription": "Step 5 on Kick", "redoDescription": ""})");

    EXPECT_EQ (callText (85), "Undo performed");
    EXPECT_EQ (history(), R"({"canUndo": false, "canRedo": true, "undoDescription": "", "redoDescription": "Step 5 on Kick"})");
}

namespace
{
/** The same song and dispatcher, with the page's events written down. */
class UndoNoticeTest : public ProcessorActionFamilyTest
{
public:
    void addEditorSide (ActionHandlerContext& context) override
    {
        context.emitEvent = [this] (const juce::Identifier& id, const juce::var& payload)
        {
            if (id == PageEvents::stateReadFailed)
                notices.add (payload["error"].toString());
        };
    }

    /** A sample of 1 MB into the sampler at that index. */
    void installMegabyte (int trackIndex)
    {
        auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
        sample->numChannels = 1;
        sample->numSamples = 1 << 19;
        sample->data.setSize ((size_t) 1 << 20, true);
        ASSERT_TRUE (sequencer().installImportedSample (trackIndex, sample));
    }

    juce::StringArray notices;
};
} // namespace

/*  Two samplers of 1 MB each; the first is removed, the second takes another
    1 MB, and the removal is undone. Where the budget has room for both the
    page hears nothing; where it has room for one the track comes back
    without its sample and the page is told so, as after a host restore.
*/
TEST_F (UndoNoticeTest, AnUndoThatLeavesASampleOutTellsThePageWhy)
{
    struct Row
    {
        const char* name;
        juce::int64 budget;
        const char* notice;
    };
    const Row rows[] {
        { "room for both", (juce::int64) 3 << 20, nullptr },
        { "room for one", ((juce::int64) 3 << 20) / 2,
          "The samples of track 1 (Sampler) were left out: with the others they would take more than the 2 MB "
          "that a song's samples may use." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        buildSong (2, "UserSampler");
        installMegabyte (1);
        sequencer().setSampleBudgetBytes (row.budget);
        manager().beginUndoTransaction ("Remove Track");
        manager().removeTrack (1);
        manager().endUndoTransaction();
        installMegabyte (1);
        notices.clear();

        EXPECT_EQ (callText (85), "Undo performed");
        EXPECT_EQ (sequencer().getNumTracks(), 3);
        EXPECT_EQ (notices.joinIntoString ("\n"), row.notice != nullptr ? juce::String (row.notice) : juce::String());
        EXPECT_EQ (processor->takeStateReadNotice(), "") << "told once";
    }
}
