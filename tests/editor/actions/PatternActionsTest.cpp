/*
 * Tests switching (code 170), copying (172) and clearing (173) patterns, with indexes from 0 in
 * the payloads and from 1 in the replies. Edits to the playing pattern are live and reach its
 * stored slot only when something stores them, so the tests tell live steps from stored ones.
 * After each action they look at the sequencer and, where it matters, at the manager's snapshot,
 * the page update counters, the host's pattern parameter and the undo history. Code 85 performs an
 * undo and 88 answers whether one is available.
 */
#include "ProcessorActionFamilyFixture.h"

#include "persistence/PatternXml.h"

using quaro::test::ProcessorActionFamilyTest;

namespace
{
using PatternActionsTest = ProcessorActionFamilyTest;
} // namespace

// Song of each row: the master and three snare tracks; pattern 1 plays, and
// track 2 has step 1 on.
TEST_F (PatternActionsTest, AnswersEachActionAndRefusesIndexesOutsideTheBank)
{
    // The last three fields hold the playing pattern, the live state of track 1's first step and
    // whether a full page update was sent, all read after the call.
    struct Row
    {
        int code;
        const char* payload;
        const char* reply;
        int currentPatternAfter;
        bool stepStaysOn;
        bool updatesPage;
    };

    // The bank takes indexes 0 to 7, so 8 is the first refused. A copy checks its source first: 9
    // and -4 together are answered with 9. Copying the empty pattern 4 onto the playing one turns
    // the live step off.
    const Row rows[] {
        { 170, R"({"patternIndex": 8})", "ERROR: Invalid pattern index: 8", 0, true, false },
        { 170, "{}", "ERROR: Invalid pattern index: -1", 0, true, false },
        { 170, R"({"patternIndex": 2})", "Pattern switched to 3", 2, false, true },
        { 172, R"({"sourceIndex": 9, "destIndex": -4})", "ERROR: Invalid source pattern index: 9", 0, true, false },
        { 172, R"({"sourceIndex": 1, "destIndex": 8})", "ERROR: Invalid destination pattern index: 8", 0, true, false },
        { 172, R"({"sourceIndex": 0, "destIndex": 0})", "Copied pattern 1 to pattern 1", 0, true, true },
        { 172, R"({"sourceIndex": 4, "destIndex": 0})", "Copied pattern 5 to pattern 1", 0, false, true },
        { 173, R"({"patternIndex": -1})", "ERROR: Invalid pattern index: -1", 0, true, false },
        { 173, R"({"patternIndex": 0})", "Cleared pattern 1", 0, false, true },
        // Another pattern than the one playing changes nothing the page shows.
        { 173, R"({"patternIndex": 5})", "Cleared pattern 6", 0, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        // Building the song anew gives every row the same starting step and pattern, so no row
        // depends on the one before.
        buildSong (3);
        sequencer().setStep (1, 0, true);

        EXPECT_EQ (callText (row.code, row.payload), row.reply);
        EXPECT_EQ (sequencer().getCurrentPattern(), row.currentPatternAfter);
        EXPECT_EQ (manager().getStateSnapshot().currentPatternIndex, row.currentPatternAfter);
        EXPECT_EQ (sequencer().getStep (1, 0), row.stepStaysOn);
        // The counter has to be back at zero before each call, or a quiet row would inherit an
        // earlier row's update.
        EXPECT_EQ (fullUpdates > 0, row.updatesPage);
        if (! row.updatesPage)
        {
            // Light updates are checked only here; a row with a full update may send them too.
            EXPECT_EQ (lightUpdates, 0);
        }
    }
}

TEST_F (PatternActionsTest, SwitchingKeepsTheLiveEditsAndMovesTheHostChoice)
{
    // Set live and not stored, so only the switch itself can save it.
    sequencer().setStep (1, 4, true);

    EXPECT_EQ (callText (170, R"({"patternIndex": 2})"), "Pattern switched to 3");
    auto* choice = processor->getParameterState().getParameter ("currentPattern");
    ASSERT_NE (choice, nullptr);
    // The choice's text counts from 1: pattern index 2 reads "3".
    EXPECT_EQ (choice->getCurrentValueAsText(), "3");
    EXPECT_FALSE (sequencer().getStep (1, 4));

    EXPECT_EQ (callText (170, R"({"patternIndex": 0})"), "Pattern switched to 1");
    EXPECT_EQ (choice->getCurrentValueAsText(), "1");
    EXPECT_TRUE (sequencer().getStep (1, 4)) << "the edit was stored into its pattern when it was left";
}

TEST_F (PatternActionsTest, CopiesTheUnsavedEditsOfThePlayingPatternAsOneUndoStep)
{
    // Gives the destination a step the source lacks; its absence after the copy shows that the
    // pattern was replaced and not merged.
    sequencer().setPatternStep (1, 7, 3, true);
    const auto destinationBefore = PatternXml::getPatternXml (sequencer(), 3);
    sequencer().setStep (1, 5, true); // live, not yet stored into pattern 1

    EXPECT_EQ (callText (172, R"({"sourceIndex": 0, "destIndex": 3})"), "Copied pattern 1 to pattern 4");
    EXPECT_EQ (manager().getUndoManager().getUndoDescription(), "Copy Pattern 1 to 4");
    EXPECT_NE (PatternXml::getPatternXml (sequencer(), 3), destinationBefore);

    EXPECT_EQ (callText (170, R"({"patternIndex": 3})"), "Pattern switched to 4");
    EXPECT_TRUE (sequencer().getStep (1, 5));
    EXPECT_FALSE (sequencer().getStep (1, 7));
    // Two switches now lie between the copy and the undo, so the undo reaches the copy only if
    // switching adds no undo step.
    EXPECT_EQ (callText (170, R"({"patternIndex": 0})"), "Pattern switched to 1");

    EXPECT_EQ (callText (85), "Undo performed");
    EXPECT_EQ (PatternXml::getPatternXml (sequencer(), 3), destinationBefore);
    EXPECT_EQ (callText (88), "false") << "the copy was one step of its own";
}

TEST_F (PatternActionsTest, ACopyOntoItselfChangesNothingButIsStillAnUndoStep)
{
    sequencer().setStep (2, 3, true);
    // Without this the copy's own storing of the live edit would change the XML, and the
    // comparison below would fail.
    sequencer().storeCurrentPattern();
    const auto before = PatternXml::getPatternXml (sequencer(), 0);

    EXPECT_EQ (callText (172, R"({"sourceIndex": 0, "destIndex": 0})"), "Copied pattern 1 to pattern 1");
    EXPECT_EQ (PatternXml::getPatternXml (sequencer(), 0), before);
    EXPECT_EQ (callText (88), "true");
}

TEST_F (PatternActionsTest, ClearingThePlayingPatternKeepsTheStepsOfLockedTracks)
{
    sequencer().setStep (1, 0, true);
    sequencer().setStep (2, 0, true);
    // Locks track 2, which starts unlocked, so that the same step on tracks 1 and 2 can end
    // differently.
    sequencer().toggleTrackLocked (2);

    EXPECT_EQ (callText (173, R"({"patternIndex": 0})"), "Cleared pattern 1");
    EXPECT_FALSE (sequencer().getStep (1, 0));
    EXPECT_TRUE (sequencer().getStep (2, 0));
    // The manager's snapshot has to show the clear too, not only the sequencer.
    EXPECT_FALSE (manager().getStateSnapshot().tracks[1]->steps[0]);
    EXPECT_EQ (callText (88), "false") << "a clear makes no undo step";
}
