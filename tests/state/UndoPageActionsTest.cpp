/*
 * Feeds JSON like the page's to the PageUndoActions handlers and checks three things: the reply
 * text, the number of undo entries and the song itself. Table rows go through payload(), which
 * turns their text into a var, and then call(), which runs one handler and hands back its reply.
 * Snapshots compared before and after show that making a record leaves the song as it was. The
 * later tests also undo and redo, so their steps build on each other: the song is edited, the
 * record is made, and only then is it undone.
 */
#include "UndoFixture.h"

#include "state/PageUndoActions.h"
#include "support/ScopedWatchdog.h"

using namespace quaro::test;

namespace
{
// One row of a table: the JSON text given to recordMinimalUndo and the exact reply it must
// produce. Whether a row counts as recorded is read from the ending of the reply, so the wording
// matters beyond the comparison itself.
struct ReplyCase
{
    const char* payload; // JSON; $T stands for track 1's id, $P for one of its parameter ids
    const char* reply;
};

/** Each type with keys it accepts, then payloads it refuses. */
const std::vector<ReplyCase> minimalCases {
    { R"({"type":"step_toggle","trackIndex":1,"stepIndex":200,"oldValue":false,"newValue":true})", "Step toggle undo recorded" },
    { R"({"type":"parameter_change","trackIndex":1,"paramId":"$P","oldValue":0.1,"newValue":0.2})", "Parameter change undo recorded" },
    { R"({"type":"batch_parameter_change","trackIndex":1,"changes":[{"paramId":"$P","oldValue":0,"newValue":1},3]})", "Batch parameter undo recorded" },
    { R"({"type":"batch_step_toggle","trackIndex":1,"changes":[{"stepIndex":2,"oldValue":false,"newValue":true}]})", "Batch undo recorded" },
    { R"({"type":"batch_step_parameter","trackIndex":1,"paramId":"$P","changes":[{"stepIndex":2,"oldValue":null,"newValue":0.5}]})", "Batch parameter undo recorded" },
    { R"({"type":"add_track","trackIndex":4,"processorName":"ClapVoice"})", "Add track undo recorded" },
    { R"({"type":"remove_track","trackIndex":2,"trackStateXml":"<Track trackId=\"gone\"/>"})", "Remove track undo recorded" },
    { R"({"type":"effect_reorder","trackIndex":1,"oldOrder":["Filter","Delay"],"newOrder":["Delay","Filter"]})", "Effect reorder undo recorded" },
    { R"({"type":"track_mixer","trackIndex":1,"property":"solo","oldValue":false,"newValue":true})", "Track mixer undo recorded" },
    { R"({"type":"master_volume"})", "Master volume undo recorded" },
    { R"({"type":"track_metadata","trackIndex":1,"property":"swing","oldValue":50,"newValue":60})", "Track metadata undo recorded" },
    { R"({"type":"state_snapshot","beforeStateXml":"<Sequencer/>","afterStateXml":"<Sequencer/>"})", "State snapshot undo recorded" },
    { R"({"type":"macro_mapping_add","macroIndex":9,"trackId":"$T","paramId":"$P","range":0.5})", "Macro mapping add undo recorded" },
    { R"({"type":"macro_mapping_remove","macroIndex":1,"trackId":"$T","paramId":"$P"})", "Macro mapping remove undo recorded" },
    { R"({"type":"macro_mappings_clear","macroIndex":1,"oldMappings":"none"})", "Macro mappings clear undo recorded" },
    { R"({"type":"macro_mapping_move_source","oldMacroIndex":5,"newMacroIndex":2,"trackId":"$T","paramId":"$P"})", "Macro mapping move source undo recorded" },
    { R"({"type":"macro_mapping_move_destination","macroIndex":1,"oldTrackId":"$T","oldParamId":"$P","newTrackId":"$T","newParamId":"x"})", "Macro mapping move destination undo recorded" },
    { R"({"type":"macro_value_change","macroIndex":7,"oldValue":0,"newValue":0.5})", "Macro value change undo recorded" },
    { R"({"type":"macro_name_change","macroIndex":0,"oldName":"A","newName":"B"})", "Macro name change undo recorded" },
    { R"({"type":"lfo_mapping_add","lfoIndex":0,"trackId":"$T","paramId":"$P"})", "LFO mapping add undo recorded" },
    { R"({"type":"lfo_mapping_remove","lfoIndex":0,"trackId":"$T","paramId":"$P"})", "LFO mapping remove undo recorded" },
    { R"({"type":"lfo_mapping_depth","lfoIndex":0,"trackId":"$T","paramId":"$P","oldDepth":0.1,"newDepth":0.2})", "LFO mapping depth undo recorded" },
    { R"({"type":"lfo_mapping_bipolar","lfoIndex":0,"trackId":"$T","paramId":"$P","newBipolar":true})", "LFO mapping bipolar undo recorded" },
    { R"({"type":"lfo_mappings_clear","lfoIndex":3,"oldMappings":[{"trackId":"$T","paramId":"$P","depth":1,"bipolar":true}]})", "LFO mappings clear undo recorded" },
    { R"({"type":"lfo_mapping_move_source","oldLfoIndex":0,"newLfoIndex":7,"trackId":"$T","paramId":"$P"})", "LFO mapping move source undo recorded" },
    { R"({"type":"lfo_mapping_move_destination","lfoIndex":2,"oldTrackId":"$T","oldParamId":"$P","newTrackId":"$T","newParamId":"y"})", "LFO mapping move destination undo recorded" },
};

// Rows cover a missing key, a wrong type and a value out of range. An index must be a number, so
// "1" is refused, and type names are case sensitive. Where several things are wrong, the reply
// shows which check comes first: macroIndex 8 without any ids reports the index. Limits differ by
// type: macro_mapping_add takes macroIndex 9 above, while macro_mapping_move_source refuses 8. A
// changes list of [1,"a"] holds no object and ends in the same warning as an empty list, whereas
// one object followed by 3 is recorded.
const std::vector<ReplyCase> refusedMinimalCases {
    { R"(null)", "ERROR: Unknown operation type" },
    { R"({"type":7})", "ERROR: Unknown operation type" },
    { R"({"type":"Step_Toggle","trackIndex":1,"stepIndex":1})", "ERROR: Unknown operation type" },
    { R"({"type":"step_toggle","trackIndex":"1","stepIndex":1})", "ERROR: Invalid indices" },
    { R"({"type":"step_toggle","trackIndex":1})", "ERROR: Invalid indices" },
    { R"({"type":"parameter_change","trackIndex":1})", "ERROR: Invalid track or parameter" },
    { R"({"type":"batch_parameter_change","changes":[]})", "ERROR: Invalid track index" },
    { R"({"type":"batch_parameter_change","trackIndex":1,"changes":[1,"a"]})", "Warning: No changes to record" },
    { R"({"type":"batch_step_toggle","trackIndex":1,"changes":[]})", "Warning: No changes to record" },
    { R"({"type":"batch_step_toggle","trackIndex":1})", "ERROR: Invalid changes format" },
    { R"({"type":"batch_step_parameter","trackIndex":1,"changes":[]})", "ERROR: Invalid track index or parameter ID" },
    { R"({"type":"batch_step_parameter","trackIndex":1,"paramId":"$P","changes":{}})", "ERROR: Invalid changes format" },
    { R"({"type":"add_track","trackIndex":1})", "ERROR: Invalid track data" },
    { R"({"type":"remove_track","trackIndex":1,"trackStateXml":""})", "ERROR: Invalid track data" },
    { R"({"type":"remove_track","trackIndex":1,"trackStateXml":"<Track/>"})", "ERROR: Invalid track data" },
    { R"({"type":"remove_track","trackIndex":1,"trackStateXml":"<Steps trackId=\"gone\"/>"})", "ERROR: Invalid track data" },
    { R"({"type":"remove_track","trackIndex":1,"trackStateXml":"<Track trackId=\"$T\"/>"})", "ERROR: The track is still in the song" },
    { R"({"type":"effect_reorder","trackIndex":-1,"oldOrder":[],"newOrder":[]})", "ERROR: Invalid track index" },
    { R"({"type":"effect_reorder","trackIndex":1,"oldOrder":[]})", "ERROR: Invalid order arrays" },
    { R"({"type":"track_mixer","trackIndex":1})", "ERROR: Invalid track or property" },
    { R"({"type":"track_mixer","trackIndex":1,"property":"pan"})", "ERROR: Unknown mixer property" },
    { R"({"type":"track_metadata","trackIndex":1,"property":"chokeGroup"})", "ERROR: Unknown metadata property" },
    { R"({"type":"track_metadata","property":"length"})", "ERROR: Invalid track or property" },
    { R"({"type":"state_snapshot","beforeStateXml":"<Sequencer/>"})", "ERROR: Missing state data" },
    { R"({"type":"macro_mapping_add","macroIndex":-1,"trackId":"$T","paramId":"$P"})", "ERROR: Invalid macro mapping data" },
    { R"({"type":"macro_mapping_remove","macroIndex":1,"trackId":"$T"})", "ERROR: Invalid macro mapping data" },
    { R"({"type":"macro_mappings_clear"})", "ERROR: Invalid macro index" },
    { R"({"type":"macro_mapping_move_source","oldMacroIndex":3,"newMacroIndex":8,"trackId":"$T","paramId":"$P"})", "ERROR: Invalid macro index" },
    { R"({"type":"macro_mapping_move_source","oldMacroIndex":3,"newMacroIndex":4})", "ERROR: Invalid track ID or param ID" },
    { R"({"type":"macro_mapping_move_destination","macroIndex":8})", "ERROR: Invalid macro index" },
    { R"({"type":"macro_mapping_move_destination","macroIndex":1,"oldTrackId":"$T"})", "ERROR: Invalid track ID or param ID" },
    { R"({"type":"macro_value_change","macroIndex":9})", "ERROR: Invalid macro index" },
    { R"({"type":"macro_name_change","macroIndex":1,"oldName":"A"})", "ERROR: Invalid macro names" },
    { R"({"type":"macro_name_change","macroIndex":"1","oldName":"A","newName":"B"})", "ERROR: Invalid macro index" },
    { R"({"type":"lfo_mapping_add","lfoIndex":8,"trackId":"$T","paramId":"$P"})", "ERROR: Invalid LFO mapping data" },
    { R"({"type":"lfo_mapping_remove","lfoIndex":0,"trackId":true,"paramId":"$P"})", "ERROR: Invalid LFO mapping data" },
    { R"({"type":"lfo_mapping_depth","lfoIndex":0,"paramId":"$P"})", "ERROR: Invalid LFO mapping data" },
    { R"({"type":"lfo_mapping_bipolar","trackId":"$T","paramId":"$P"})", "ERROR: Invalid LFO mapping data" },
    { R"({"type":"lfo_mappings_clear","lfoIndex":8})", "ERROR: Invalid LFO index" },
    { R"({"type":"lfo_mapping_move_source","oldLfoIndex":0,"newLfoIndex":-1,"trackId":"$T","paramId":"$P"})", "ERROR: Invalid LFO index" },
    { R"({"type":"lfo_mapping_move_source","oldLfoIndex":0,"newLfoIndex":1,"paramId":"$P"})", "ERROR: Invalid track ID or param ID" },
    { R"({"type":"lfo_mapping_move_destination","lfoIndex":1.5e10})", "ERROR: Invalid LFO index" },
    { R"({"type":"lfo_mapping_move_destination","lfoIndex":1,"newTrackId":"$T"})", "ERROR: Invalid track ID or param ID" },
};
} // namespace

// Adds two helpers to the shared undo fixture: one builds a handler's input, the other collects
// its answer.
class UndoPageActionsTest : public UndoTest
{
protected:
    // Fills in the placeholders before parsing, because the ids come from the running manager and
    // can't be written into the static tables. Text without placeholders is simply parsed. Each
    // call parses afresh, so a test may alter the returned object without affecting the table or
    // later calls.
    juce::var payload (const char* json)
    {
        // $P is a parameter of track 1, the same track $T names, so a row using both refers to a
        // matching pair.
        const auto p = parameterId (1, 0);
        return juce::JSON::parse (juce::String (json).replace ("$T", manager->getTrackId (1)).replace ("$P", p));
    }

    /** Runs one handler and returns its one reply. */
    template <typename Handler>
    juce::String call (Handler&& handler)
    {
        // Keeps every reply instead of just the last, so that a handler answering twice is noticed
        // as well as one that doesn't answer.
        std::vector<juce::String> replies;
        // The callback refers to the local vector, so the handler has to reply before it returns.
        // A reply sent later would write to a vector that no longer exists.
        handler ([&] (const juce::var& v) { replies.push_back (v.toString()); });
        // This has to be an EXPECT, since GoogleTest's ASSERT macros return without a value and
        // can't be used in a function that returns a string. The next line therefore has to cope
        // with an empty list, where front() would be undefined.
        EXPECT_EQ (replies.size(), 1u);
        return replies.empty() ? juce::String() : replies.front();
    }
};

TEST_F (UndoPageActionsTest, MinimalRecordsReplyPerTypeAndChangeNothing)
{
    // Runs on across both tables, because the history isn't cleared between rows. The 26 accepted
    // rows bring it to 26, and it has to stay there through all the refused ones.
    int expectedUndos = 0;
    // The accepted table goes first, so each refusal is checked against a history that already
    // holds entries, and one that added or dropped an entry would show up in the count.
    for (const auto* table : { &minimalCases, &refusedMinimalCases })
        for (const auto& row : *table)
        {
            SCOPED_TRACE (row.payload);
            // Taken anew for each row, so a failure points at the row that changed the song and
            // not at an earlier one.
            const auto before = snapshot();
            const auto reply = call ([&] (const auto& r) { PageUndoActions::recordMinimalUndo (payload (row.payload), *manager, r); });
            EXPECT_EQ (reply, row.reply);
            // Goes by the reply actually received, so the count below tests that reply and history
            // agree. Replies starting with ERROR or Warning don't have this ending and must leave
            // the count alone.
            if (reply.endsWith ("undo recorded"))
                ++expectedUndos;
            EXPECT_EQ (countUndos(), expectedUndos);
            EXPECT_TRUE (snapshot().isEquivalentTo (before)) << "recording never edits";
        }
    // Ties the running count, which came from the replies, back to the table: each accepted row
    // adds one entry and the refused rows add none.
    EXPECT_EQ (expectedUndos, (int) minimalCases.size());
    // Minimal records leave the preset flag alone, unlike recordUndoState, which must set it when
    // it records.
    EXPECT_FALSE (host->presetModified);
}

// The same payload is recorded twice, first without a description and then with one, to show both
// the default text and the page's own.
TEST_F (UndoPageActionsTest, MinimalRecordUsesItsDescription)
{
    (void) call ([&] (const auto& r) { PageUndoActions::recordMinimalUndo (payload (minimalCases[0].payload), *manager, r); });
    auto named = payload (minimalCases[0].payload);
    // The var shares its object by reference count, so setting the property here changes what
    // named passes to the handler.
    named.getDynamicObject()->setProperty ("description", "Toggle it");
    (void) call ([&] (const auto& r) { PageUndoActions::recordMinimalUndo (named, *manager, r); });
    // The newest entry comes first: "Toggle it" was recorded second, and "Change" is the name
    // given to the record without a description.
    EXPECT_EQ (manager->getUndoManager().getUndoDescriptions(), juce::StringArray ({ "Toggle it", "Change" }));
}

// Both states must be text holding a song whose root is Sequencer. One good row comes first and
// six refused ones follow, so the history must stay at one entry from the first row on.
TEST_F (UndoPageActionsTest, StateRecordsNeedTwoSongs)
{
    const auto song = manager->createUndoSnapshotXml();
    // Becomes 200 opening tags, each inside the one before and none of them closed.
    juce::String deep;
    for (int i = 0; i < 200; ++i)
        deep << "<Track>";
    const juce::String loopingSong = "<Sequencer><Track trackId=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></Sequencer>";
    // A void var stands for a key that is left out altogether, while 42 is a key that is present
    // with the wrong type. The first row uses the same song twice, so a record without any
    // difference is still accepted.
    const struct { const char* name; juce::var before, after; const char* reply; } rows[] {
        { "two songs", song, song, "Undo state recorded" },
        { "missing", juce::var(), song, "ERROR: Invalid state data" },
        { "wrong type", song, 42, "ERROR: Invalid state data" },
        { "another root", song, "<Track trackId=\"x\"/>", "ERROR: Invalid state data" },
        { "not xml", "Sequencer {}", song, "ERROR: Invalid state data" },
        { "hostile nesting", song, deep, "ERROR: Invalid state data" },
        { "a song the framework's parser loops on", loopingSong, song, "ERROR: Invalid state data" },
    };

    int expectedUndos = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The object has no owner until the lambda below wraps it in a var, which then holds the
        // reference. The lambda must therefore run just once, because the object may be gone when
        // that var is destroyed.
        auto* object = new juce::DynamicObject();
        if (! row.before.isVoid()) object->setProperty ("beforeState", row.before);
        object->setProperty ("afterState", row.after);
        // The first row leaves the flag set, so without this reset the refused rows after it would
        // fail their check.
        host->presetModified = false;
        const auto before = snapshot();
        // Made before the call so that it covers it. A parser that loops would not return, and the
        // expectations below would then never be reached.
        const ScopedWatchdog watchdog (row.name);
        EXPECT_EQ (call ([&] (const auto& r) { PageUndoActions::recordUndoState (juce::var (object), *manager, r); }), row.reply);
        const bool recorded = juce::String (row.reply) == "Undo state recorded";
        expectedUndos += recorded ? 1 : 0;
        EXPECT_EQ (countUndos(), expectedUndos);
        // The flag has to follow the outcome both ways: set by a record, untouched by a refusal.
        EXPECT_EQ (host->presetModified, recorded);
        EXPECT_TRUE (snapshot().isEquivalentTo (before));
    }
    // Index 0 is the newest entry, here the one from the first row. StringArray gives an empty
    // string for an index out of range, so an empty history fails the comparison without crashing.
    EXPECT_EQ (manager->getUndoManager().getUndoDescriptions()[0], "State Change");
}

// The XML goes through JSON::toString, which escapes it and adds the surrounding quotes, so the
// payload pieces around it have none of their own. The same text serves as a removed track and as
// both sides of a snapshot. The first is refused, while the second is recorded and its text is put
// to use when undone.
TEST_F (UndoPageActionsTest, RecordsTheFrameworksParserLoopsOnUndoToNothing)
{
    // The page's text reaches the parser when the record is made (a removed
    // track's id) and when it is undone (the track, the snapshot).
    const auto looping = juce::JSON::toString ("<Track><S y=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></Track>");
    // A removal record that holds no track is refused once its text is read.
    const struct { juce::String payload; const char* reply; } payloads[] {
        { R"({"type":"remove_track","trackIndex":2,"trackStateXml":)" + looping + "}", "ERROR: Invalid track data" },
        { R"({"type":"state_snapshot","beforeStateXml":)" + looping + R"(,"afterStateXml":)" + looping + "}",
          "State snapshot undo recorded" },
    };

    const auto before = snapshot();
    // Declared outside the loop so that it covers the undo as well as both records.
    const ScopedWatchdog watchdog ("records and undos of text the parser loops on");

    for (const auto& row : payloads)
    {
        SCOPED_TRACE (row.payload);
        EXPECT_EQ (call ([&] (const auto& r) { PageUndoActions::recordMinimalUndo (juce::JSON::parse (row.payload), *manager, r); }),
                   row.reply);
    }

    // Only the snapshot record may be in the history. This stops the test otherwise, since with
    // nothing to undo the comparison below would pass without proving anything.
    ASSERT_EQ (countUndos(), 1);
    (void) manager->undo();
    // The recorded text yields no usable song, so undoing it must leave the current one in place
    // and not empty it.
    EXPECT_TRUE (snapshot().isEquivalentTo (before));
}

// Covers the handlers that open and close a group around edits, then the two that only return
// text. A void var is enough to start a group.
TEST_F (UndoPageActionsTest, GroupAndQueryReplies)
{
    EXPECT_EQ (call ([&] (const auto& r) { PageUndoActions::beginParameterChange (juce::var(), *manager, r); }),
               "Parameter change group started");
    EXPECT_EQ (manager->getUndoTransactionDepth(), 1);
    // The edit has to fall between begin and commit to become part of the group.
    manager->setTrackParameter (1, parameterId (1, 0), otherValue (1, parameterId (1, 0)));
    EXPECT_EQ (call ([&] (const auto& r) { PageUndoActions::commitParameterChange (*manager, r); }),
               "Parameter change group committed");
    // Comparing the whole list shows that the group made a single entry and that the edit inside
    // it did not add another.
    EXPECT_EQ (manager->getUndoManager().getUndoDescriptions(), juce::StringArray ({ "Parameter Change" }));

    const auto xml = call ([&] (const auto& r) { PageUndoActions::getUndoState (*manager, r); });
    EXPECT_TRUE (xml.startsWith ("<?xml"));
    EXPECT_TRUE (xml.contains ("\r\n"));
    // Parsed back before comparing, so the check is about the song's content and not the layout of
    // the text.
    EXPECT_TRUE (juce::ValueTree::fromXml (xml).isEquivalentTo (snapshot()));

    // A missing index and one given as a string are both reported as -1, while a number out of
    // range is reported as it was sent. The last row expects the same text the manager itself
    // returns.
    const struct { const char* payload; juce::String reply; } tracks[] {
        { "{}", "ERROR: Invalid track index -1" },
        { R"({"trackIndex":4})", "ERROR: Invalid track index 4" },
        { R"({"trackIndex":"1"})", "ERROR: Invalid track index -1" },
        { R"({"trackIndex":1})", manager->getTrackStateXml (1) },
    };
    for (const auto& row : tracks)
        EXPECT_EQ (call ([&] (const auto& r) { PageUndoActions::getTrackStateXml (payload (row.payload), *manager, r); }), row.reply)
            << row.payload;
}

// The record carries the track as XML, and undo has to rebuild all of it from that text: steps and
// step values in the patterns that aren't playing as well as in the current one.
TEST_F (UndoPageActionsTest, ARemovedTrackRecordedByThePageComesBackWithEveryPatternEachTimeItIsUndone)
{
    // Track 2 has steps and step values of its own in each of the 8
    // patterns; pattern 3 is the one playing.
    sequencer().setCurrentPattern (3);
    const auto p = parameterId (2, 0);
    const auto value = otherValue (2, p);
    // Each pattern gets three steps that no other pattern gets here: pattern 0 has 0, 9 and 40,
    // pattern 3 has 3, 15 and 43, pattern 7 has 7, 23 and 47. Patterns swapped or merged on the
    // way back would therefore differ from the snapshot.
    for (int pattern = 0; pattern < 8; ++pattern)
        for (int step : { pattern, 9 + 2 * pattern, 40 + pattern })
        {
            manager->setPatternStep (2, step, pattern, true);
            manager->setPatternStepParameter (2, step, pattern, p, value);
        }
    const auto before = snapshot();

    // What the page does: the track's XML first, then the removal, then its record.
    const auto xml = call ([&] (const auto& r) { PageUndoActions::getTrackStateXml (payload (R"({"trackIndex":2})"), *manager, r); });
    // The removal has to come before the record, because a remove_track record whose track id is
    // still in the song is refused.
    manager->removeTrack (2);
    const auto removed = snapshot();
    // Built key by key because the XML is full of quotes, which would need escaping inside JSON
    // text.
    auto* record = new juce::DynamicObject();
    record->setProperty ("type", "remove_track");
    record->setProperty ("trackIndex", 2);
    record->setProperty ("trackStateXml", xml);
    ASSERT_EQ (call ([&] (const auto& r) { PageUndoActions::recordMinimalUndo (juce::var (record), *manager, r); }),
               "Remove track undo recorded");

    // Each step starts from the song the previous one left, so the order matters. The second undo
    // shows that the record still holds the whole track after it has been undone and redone once.
    const struct { const char* name; bool undo; const juce::ValueTree& expected; } steps[] {
        { "undo", true, before }, { "redo", false, removed }, { "undo after the redo", true, before },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        // Stops at the first step that fails, as the later ones would start from the wrong song.
        ASSERT_TRUE (step.undo ? manager->undo() : manager->redo());
        EXPECT_TRUE (snapshot().isEquivalentTo (step.expected)) << snapshot().getChildWithName ("Patterns").toXmlString();
    }
    // Step 3 was switched on above only in pattern 3, the current one, so it shows that the live
    // steps were filled from the right pattern.
    EXPECT_TRUE (sequencer().getStep (2, 3)) << "the playing pattern's steps are the track's live steps again";
}
