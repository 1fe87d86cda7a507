/*
 * Checks the undo history of the state manager as a whole: which edits share a step, how many
 * steps are kept, and what undo, redo and restore change or leave alone. The tests make an edit
 * through the manager first and then record it, because a record describes a change that has
 * already happened. They take snapshot trees around the edits and compare them after walking back
 * or forward. The fixture builds the song and clears the history before each test, so counted
 * steps start from zero.
 */
#include "UndoFixture.h"

#include "persistence/SequencerStateWriter.h"
#include "state/PageUndoActions.h"
#include "state/UndoableStateAction.h"

#include <functional>

using namespace quaro::test;

namespace
{
using A = UndoableMinimalAction;

// Makes the edit and returns the record that describes it. The old value is read before setStep
// overwrites it, so the record is right whatever the step held. Callers must record the result, or
// the edit stays outside the history.
A::StepToggleChange toggle (SequencerStateManager& m, int track, int step)
{
    const bool old = m.isStepActive (track, step);
    m.setStep (track, step, ! old);
    return { track, step, -1, old, ! old };
}
} // namespace

//==============================================================================
TEST_F (UndoTest, EveryRecordIsItsOwnUndoStepAndAPageBatchIsOne)
{
    // A randomise served by the manager, then a step toggle: two steps.
    sequencer().seedRandomiser (3);
    // The request is only queued here; the message loop serves it later. The wait therefore asks
    // for an empty queue and for the recorded step, so the toggle below cannot come before the
    // randomise.
    manager->requestRandomizePatternForTrack (1, "Randomize Pattern", 0.5f);
    ASSERT_TRUE (runUntil ([&] { return manager->getNumPendingRequests() == 0 && countUndos() == 1; }));
    record (toggle (*manager, 2, 1), "Step");
    EXPECT_EQ (countUndos(), 2);

    // A batch of the page, then a toggle: the toggle does not join the batch.
    std::vector<std::unique_ptr<juce::UndoableAction>> batch;
    // The last check of this test expects these three steps to be off after the batch is undone.
    // That holds because the randomise seeded above leaves steps 4, 5 and 6 of track 1 off; a
    // different seed may need other steps here.
    for (int step : { 4, 5, 6 })
        batch.push_back (std::make_unique<A> (toggle (*manager, 1, step), *manager, "Paint"));
    manager->recordUndoActions ("Paint Steps", std::move (batch));
    EXPECT_EQ (countUndos(), 3);
    EXPECT_EQ (manager->getUndoManager().getNumActionsInCurrentTransaction(), 0) << "a new step is begun after the batch";

    // The batch is the third step and the toggle below the fourth, so this tree is what the first
    // undo has to reach.
    const auto afterBatch = snapshot();
    record (toggle (*manager, 3, 9), "Step");
    EXPECT_EQ (countUndos(), 4);

    ASSERT_TRUE (manager->undo());
    EXPECT_TRUE (snapshot().isEquivalentTo (afterBatch)) << "one undo took back the toggle alone";
    ASSERT_TRUE (manager->undo());
    for (int step : { 4, 5, 6 })
        EXPECT_FALSE (sequencer().getStep (1, step)) << "one undo took back the whole batch";
}

TEST_F (UndoTest, CommittedGroupsAndTheEditsAfterThemAreSeparateSteps)
{
    // Both groups carry the same name, so the test also shows that a closed group does not absorb
    // the next one. The edits inside a group make no records themselves; the step comes from the
    // end of the group.
    const auto p = parameterId (1, 0);
    const auto start = snapshot();

    manager->beginUndoTransaction ("Drag");
    manager->setTrackParameter (1, p, otherValue (1, p));
    manager->endUndoTransaction();
    const auto afterFirst = snapshot();

    manager->beginUndoTransaction ("Drag");
    manager->setTrackParameter (1, parameterId (1, 1), otherValue (1, parameterId (1, 1)));
    manager->endUndoTransaction();
    const auto afterSecond = snapshot();

    record (toggle (*manager, 1, 0), "Step");
    EXPECT_EQ (countUndos(), 3);

    // Newest first, the order in which undo walks back: the toggle, then the second drag, then the
    // first.
    const std::vector<juce::ValueTree> expected { afterSecond, afterFirst, start };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("undo " + std::to_string (i + 1));
        ASSERT_TRUE (manager->undo());
        EXPECT_TRUE (snapshot().isEquivalentTo (expected[i]));
    }
    // The history was empty at the start, so three undos use up the three steps.
    EXPECT_FALSE (manager->canUndo());
}

TEST_F (UndoTest, HistoryKeepsFiftyStepsOrAtLeastTenTransactions)
{
    // Sixty records of one action each exceed the limit by ten, and the ten oldest are dropped.
    for (int i = 0; i < 60; ++i)
        record (toggle (*manager, 1, i % 64), "Step");
    EXPECT_EQ (countUndos(), 50);

    // Starts the second half from an empty history, so the fifty steps above do not count towards
    // its limit.
    manager->getUndoManager().clearUndoHistory();
    for (int t = 0; t < 12; ++t)
    {
        // The same ten steps are toggled in every round, so they flip on and off. Ownership of
        // each batch moves to the manager, which is why the vector is made anew per round.
        std::vector<std::unique_ptr<juce::UndoableAction>> batch;
        for (int i = 0; i < 10; ++i)
            batch.push_back (std::make_unique<A> (toggle (*manager, 2, i), *manager, "Paint"));
        manager->recordUndoActions ("Paint Steps", std::move (batch));
    }
    // At one unit per toggle, a limit of 50 units alone would keep only five batches of ten. The
    // minimum number of transactions takes precedence, so ten batches with 100 units stay.
    EXPECT_EQ (countUndos(), 10) << "120 units, but never fewer than 10 transactions";
}

TEST_F (UndoTest, ANewEditClearsWhatCouldBeRedone)
{
    // Two steps are recorded and the second undone, which leaves one step to undo and one to redo.
    record (toggle (*manager, 1, 0), "Step");
    record (toggle (*manager, 1, 1), "Step");
    ASSERT_TRUE (manager->undo());
    EXPECT_TRUE (manager->canRedo());

    record (toggle (*manager, 1, 2), "Step");
    EXPECT_FALSE (manager->canRedo());
    EXPECT_FALSE (manager->redo());
    // Step 1 was switched off by the undo. If the refused redo had still applied its record, it
    // would be on again.
    EXPECT_FALSE (sequencer().getStep (1, 1));
}

TEST_F (UndoTest, GroupDepthFollowsItsRules)
{
    // Two different parameters let the trees show which edits a step covers: p is changed before
    // the inner or restarting begin, q after it.
    const auto p = parameterId (1, 0);
    const auto q = parameterId (1, 1);

    SCOPED_TRACE ("nested begins of one name: one step from the first begin");
    const auto start = snapshot();
    manager->beginUndoTransaction ("Drag");
    manager->setTrackParameter (1, p, otherValue (1, p));
    manager->beginUndoTransaction ("Drag");
    manager->setTrackParameter (1, q, otherValue (1, q));
    // Takes the depth from 2 to 1. Only the end that brings it to 0 commits the group.
    manager->endUndoTransaction();
    EXPECT_EQ (countUndos(), 0) << "an inner end records nothing";
    manager->endUndoTransaction();
    EXPECT_EQ (countUndos(), 1);
    EXPECT_EQ (manager->getUndoTransactionDepth(), 0);
    ASSERT_TRUE (manager->undo());
    EXPECT_TRUE (snapshot().isEquivalentTo (start));

    // A restarting name drops a group of depth 3 and snapshots anew.
    manager->getUndoManager().clearUndoHistory();
    for (int i = 0; i < 3; ++i)
        manager->beginUndoTransaction ("Drag");
    manager->setTrackParameter (1, p, otherValue (1, p));
    // Taken after p has changed and before the restart. The undo below must arrive here, with p
    // still changed and only q taken back.
    const auto restartedAt = snapshot();
    manager->beginUndoTransaction ("Parameter Change");
    EXPECT_EQ (manager->getUndoTransactionDepth(), 1);
    manager->setTrackParameter (1, q, otherValue (1, q));
    // One end is enough after four begins, since the restart set the depth to 1 instead of 4.
    manager->endUndoTransaction();
    EXPECT_EQ (manager->getUndoTransactionDepth(), 0);
    ASSERT_TRUE (manager->undo());
    EXPECT_TRUE (snapshot().isEquivalentTo (restartedAt));

    // Twelve nested begins: the twelfth restarts the group.
    for (int i = 0; i < 11; ++i)
        manager->beginUndoTransaction ("Drag");
    // Eleven is the deepest that nested begins of this name reach; the next one starts over at 1.
    EXPECT_EQ (manager->getUndoTransactionDepth(), 11);
    manager->setTrackParameter (1, p, otherValue (1, p));
    const auto twelfthAt = snapshot();
    manager->beginUndoTransaction ("Drag");
    EXPECT_EQ (manager->getUndoTransactionDepth(), 1);
    manager->setTrackParameter (1, q, otherValue (1, q));
    // Clearing the history does not close the open group. Its starting snapshot survives, and the
    // end below still records a step.
    manager->getUndoManager().clearUndoHistory();
    manager->endUndoTransaction();
    ASSERT_TRUE (manager->undo());
    EXPECT_TRUE (snapshot().isEquivalentTo (twelfthAt));

    // An end without a group does nothing.
    manager->getUndoManager().clearUndoHistory();
    manager->endUndoTransaction();
    EXPECT_EQ (manager->getUndoTransactionDepth(), 0);
    EXPECT_FALSE (manager->canUndo());

    // A group open across an undo keeps its depth.
    record (toggle (*manager, 1, 0), "Step");
    // The group is opened after the toggle was recorded, so the undo has a finished step to take
    // back while the depth is 2.
    manager->beginUndoTransaction ("Drag");
    manager->beginUndoTransaction ("Drag");
    ASSERT_TRUE (manager->undo());
    EXPECT_EQ (manager->getUndoTransactionDepth(), 2);
}

TEST_F (UndoTest, UndoAndRedoOfAnEmptyHistoryChangeAndSendNothingAndSaySo)
{
    // Counts full states sent to listeners, to show that an undo with nothing to do sends none.
    int fullStates = 0;
    manager->addFullStateListener ([&] (const auto&) { ++fullStates; });
    const auto start = snapshot();

    std::vector<juce::String> replies;
    // The replies are compared right after the calls, so these actions must answer before they
    // return. The two queries answer with the words true and false; a bool in a juce::var would
    // read as 1 or 0.
    const auto reply = [&] (const juce::var& v) { replies.push_back (v.toString()); };
    PageUndoActions::undo (*manager, reply);
    PageUndoActions::redo (*manager, reply);
    PageUndoActions::canUndo (*manager, reply);
    EXPECT_EQ (replies, (std::vector<juce::String> { "Nothing to undo", "Nothing to redo", "false" }));
    EXPECT_EQ (fullStates, 0);
    EXPECT_FALSE (host->presetModified);
    EXPECT_TRUE (snapshot().isEquivalentTo (start));

    record (toggle (*manager, 1, 0), "Step");
    EXPECT_FALSE (host->presetModified) << "a minimal record leaves the modified flag";
    // Drops the three earlier replies so that the next comparison sees only the new ones.
    replies.clear();
    PageUndoActions::canUndo (*manager, reply);
    PageUndoActions::undo (*manager, reply);
    PageUndoActions::canRedo (*manager, reply);
    PageUndoActions::redo (*manager, reply);
    EXPECT_EQ (replies, (std::vector<juce::String> { "true", "Undo performed", "true", "Redo performed" }));
    EXPECT_EQ (fullStates, 2) << "one full snapshot after each";
    EXPECT_TRUE (host->presetModified);
}

TEST_F (UndoTest, UndoOfALockSetsTheRecordedValue)
{
    manager->toggleTrackLock (1);
    // For a lock the bools carry the old and new state, here false and true, and the floats stay
    // at zero.
    record (A::TrackMixerChange { 1, A::TrackMixerProperty::lock, 0.0f, false, 0.0f, true, true }, "Lock");

    // Unlocked again behind the history's back: undo must not lock it.
    manager->toggleTrackLock (1);
    ASSERT_TRUE (manager->undo());
    EXPECT_FALSE (sequencer().isTrackLocked (1));
    // Redo likewise sets the recorded new value, true, whatever the lock was before.
    ASSERT_TRUE (manager->redo());
    EXPECT_TRUE (sequencer().isTrackLocked (1));
    ASSERT_TRUE (manager->undo());
    EXPECT_FALSE (sequencer().isTrackLocked (1));
}

TEST_F (UndoTest, ATreeOfAnotherTypeIsRefusedAndItsUndoFails)
{
    // A track's tree is a valid tree with a real trackId, so only its type sets it apart from a
    // song state.
    const auto start = snapshot();
    juce::ValueTree track ("Track");
    track.setProperty ("trackId", manager->getTrackId (1), nullptr);
    EXPECT_FALSE (manager->restoreState (track));
    EXPECT_TRUE (snapshot().isEquivalentTo (start));

    // A state action and a snapshot kind whose before-tree is one track:
    // undo cannot go back, so it reports failure and the history clears.
    struct Row { const char* name; std::function<void()> recordIt; };
    // Each row records a step whose before-tree is the lone track and whose after-tree is the
    // current song. Recording succeeds; the failure appears only at undo.
    const std::vector<Row> rows {
        { "state action", [&] { manager->recordStateAction ("Edit", track, snapshot()); } },
        { "snapshot kind", [&] { record (A::StateSnapshotChange { track.toXmlString(), manager->createUndoSnapshotXml() }); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A good step below the bad one shows that the whole history goes, not just the step that
        // failed.
        record (toggle (*manager, 1, 0), "Step");
        row.recordIt();
        ASSERT_EQ (countUndos(), 2);
        // True only means that there was a step to try. JUCE's UndoManager clears itself when an
        // action's undo fails, and still returns true.
        EXPECT_TRUE (manager->undo());
        EXPECT_FALSE (manager->canUndo()) << "the failed step cleared the history";
        EXPECT_FALSE (manager->canRedo());
    }
}

TEST_F (UndoTest, RestoreKeepsTheTransportAndBeginsAStepOnlyOutsideUndo)
{
    // Taken before the step position and recording are set, so a restore that carried the
    // transport along would put both back.
    const auto tree = snapshot();
    sequencer().setCurrentStep (5);
    sequencer().setRecording (true);
    record (toggle (*manager, 1, 0), "Step");

    ASSERT_TRUE (manager->restoreState (tree));
    EXPECT_FALSE (sequencer().isPlaying());
    EXPECT_EQ (sequencer().getCurrentStep(), 5);
    EXPECT_TRUE (sequencer().isRecording());

    // Outside undo a restore begins a step of its own, named for it.
    manager->getUndoManager().perform (new A (toggle (*manager, 1, 1), *manager, "Step"));
    // The action is performed without a new transaction of its own, so it lands in the one the
    // restore began. An empty transaction has no description to read, hence the extra action.
    // Descriptions run from the newest, so index 0 is this one.
    EXPECT_EQ (manager->getUndoManager().getUndoDescriptions()[0], "Restore State");
}

TEST_F (UndoTest, TrackXmlCoversTheChildrenOfTheStateTree)
{
    const auto master = juce::ValueTree::fromXml (manager->getTrackStateXml (0));
    EXPECT_TRUE ((bool) master.getProperty ("isMaster", false));
    EXPECT_EQ (juce::ValueTree::fromXml (manager->getTrackStateXml (2))["trackId"].toString(), manager->getTrackId (2));

    // The upper bound is the number of children in the written state tree, not the number of
    // tracks, so it is counted from a tree written here. The first index past the last child must
    // give empty text.
    const auto children = StateWriter::writeSequencerStateTree (sequencer(), StateWriter::IncludeSamples::yes).getNumChildren();
    for (int bad : { -1, children })
        EXPECT_TRUE (manager->getTrackStateXml (bad).isEmpty()) << bad;
}

TEST_F (UndoTest, ARemovedTrackComesBackWhereItWasWithItsId)
{
    // The id and the XML must be read before the removal, as index 2 belongs to another track
    // afterwards.
    const auto before = snapshot();
    const auto id = manager->getTrackId (2);
    const auto xml = manager->getTrackStateXml (2);
    manager->removeTrack (2);
    ASSERT_EQ (manager->findTrackIndex (id), -1);

    manager->restoreRemovedTrack (2, xml);
    EXPECT_EQ (manager->findTrackIndex (id), 2);
    EXPECT_TRUE (snapshot().isEquivalentTo (before));

    // The first text does not parse at all; the second parses but has the wrong type.
    manager->restoreRemovedTrack (1, "not xml");
    manager->restoreRemovedTrack (1, "<Patterns/>");
    EXPECT_TRUE (snapshot().isEquivalentTo (before)) << "text that is no track changes nothing";
}

/*  Removal records that describe no removed track, as an action of the
    state layer holds them (the page's handler refuses them): undone and
    redone twice, the song stays as it is; no live track is taken away and
    no track is added.
*/
TEST_F (UndoTest, ARemovalRecordTakesAwayOnlyTheTrackItsOwnUndoPutBack)
{
    // The text is made from the manager inside the loop, since the first row needs the XML of a
    // track in the song just built.
    struct Row { const char* name; std::function<juce::String (SequencerStateManager&)> xml; };
    const Row rows[] = {
        { "a track still in the song", [] (SequencerStateManager& m) { return m.getTrackStateXml (2); } },
        { "a track without an id", [] (SequencerStateManager&) { return juce::String ("<Track/>"); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        buildSong();
        const auto before = snapshot();
        // Nothing has been removed, so the record claims a removal that did not happen.
        record (A::RemoveTrackChange { 2, row.xml (*manager) }, "Remove");

        for (int pass = 0; pass < 2; ++pass)
            for (const bool back : { true, false })
            {
                SCOPED_TRACE (back ? "undo" : "redo");
                // A failed undo would clear the history and leave nothing to redo, so a true
                // result for the redo also shows that the undo before it did not fail.
                ASSERT_TRUE (back ? manager->undo() : manager->redo());
                EXPECT_EQ (sequencer().getNumTracks(), 4);
                EXPECT_TRUE (snapshot().isEquivalentTo (before));
            }
    }
}

TEST_F (UndoTest, RestoresSwapInsideTheOutputFade)
{
    const auto tree = snapshot();
    record (toggle (*manager, 1, 0), "Step");
    // Building the song may have faded already, so the checks compare against these counts and not
    // against zero.
    const int outs = host->fadeOuts.load(), ins = host->fadeIns.load();

    ASSERT_TRUE (manager->restoreState (tree));
    EXPECT_EQ (host->fadeOuts.load(), outs + 1);
    EXPECT_EQ (host->fadeIns.load(), ins + 1);

    EXPECT_FALSE (manager->restoreState (juce::ValueTree ("Track")));
    EXPECT_EQ (host->fadeOuts.load(), outs + 1) << "a refused tree fades nothing";
}

TEST_F (UndoTest, AnUndoWhoseTrackIsGoneChangesNothingAndKeepsTheHistory)
{
    manager->setStep (3, 5, true); // what a wrong track would lose
    record (toggle (*manager, 1, 0), "Step");
    record (toggle (*manager, 2, 5), "Step");
    manager->removeTrack (2); // not recorded; the track after it takes index 2
    // Track 3 with its step 5 on now sits at index 2. An undo that trusted the recorded index
    // would switch that step off, and this tree would no longer match.
    const auto withoutTrack = snapshot();

    ASSERT_TRUE (manager->undo());
    EXPECT_TRUE (snapshot().isEquivalentTo (withoutTrack)) << "no other track took the change";
    EXPECT_TRUE (manager->canUndo()) << "the history still holds the earlier step";
    // The step whose track is gone was used up without failing, so the next undo reaches the
    // toggle on track 1.
    ASSERT_TRUE (manager->undo());
    EXPECT_FALSE (sequencer().getStep (1, 0));
}
