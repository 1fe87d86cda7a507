/*
 * Runs a round trip for each kind of minimal undo change: edit, record, undo, redo, with the song
 * compared after every stage. Cases holds the table, one row per kind, with an edit that changes
 * the song through the manager and returns the matching record. UndoKinds runs a row with the
 * tracks in place and, where the row has moves, once more with tracks reordered around undo and
 * redo. A last test holds the table against the number of kinds, so a kind without a row fails.
 */
#include "UndoFixture.h"

#include "persistence/PatternXml.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace quaro::test;

namespace
{
using A = UndoableMinimalAction;
// Stands in a step parameter record for a step that has no value of its own. NaN is not equal to
// itself, so it has to be tested with isnan and not with ==.
constexpr float none = std::numeric_limits<float>::quiet_NaN();

/** A move of drum tracks (counted from 0, as moveTrack counts them), or none. */
struct Move
{
    // A negative from marks no move, and move() then leaves the tracks alone.
    int from = -1, to = -1;
};

/** One kind: what is set up before the edit, the edit itself (made through
    the manager, as the page makes it) returning its record, and for kinds
    that name a track the moves that shift it between edit and undo and
    between undo and redo, each followed by the move back. */
struct KindCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Read only by the table test. The round trip works with whatever record the edit returns, so
    // a row must keep the two in agreement.
    A::MinimalChangeType kind;
    // May be empty. It runs before the first tree is taken and is not recorded, so undo must leave
    // its effects in place.
    std::function<void (UndoTest&)> prepare;
    // Must read old values before it changes them, and the record must describe the whole edit;
    // otherwise undo cannot reach the earlier tree.
    std::function<A::Change (UndoTest&)> edit;
    std::array<Move, 4> moves {}; // before undo, after undo, before redo, after redo
};

// Drum 0 is track 1, because the master at track 0 is not counted. The first move takes the edited
// track from index 1 to index 3, so index 1 in the record points at another track while undo runs.
// Only a record that finds its track by id passes. The second move restores the order for the
// comparison, and the last two do the same around redo.
const std::array<Move, 4> moveFirstToLast { Move { 0, 2 }, Move { 2, 0 }, Move { 0, 2 }, Move { 2, 0 } };
} // namespace

class UndoKinds : public UndoTest, public ::testing::WithParamInterface<KindCase>
{
protected:
    /** The table's friend: the cases reach the fixture's members through it. */
    friend struct Cases;

    /** The undo snapshot plus what it leaves out but undo must bring back:
        the macro values and each track's volume. */
    juce::ValueTree observed()
    {
        // Child handles of a ValueTree refer to the same nodes, so properties set on them in the
        // loop below appear in the returned tree.
        auto tree = snapshot();
        juce::String macros;
        for (int i = 0; i < 8; ++i)
            macros << sequencer().getMacroValue (i) << " ";
        tree.setProperty ("observedMacros", macros, nullptr);
        // Children without a trackId are no tracks and are skipped. The volume is looked up
        // through the id, so it does not depend on the child's position.
        for (auto child : tree)
            if (child.hasProperty ("trackId"))
                child.setProperty ("observedVolume",
                                   sequencer().getTrackVolume (manager->findTrackIndex (child["trackId"].toString())), nullptr);
        return tree;
    }

    void move (const Move& m)
    {
        if (m.from >= 0)
            manager->moveTrack (m.from, m.to);
    }

    // Compares the song with the tree before the edit after undo, and with the tree after it after
    // redo. Its ASSERTs leave only this method, so the caller must check for fatal failures
    // itself.
    void runCase (const KindCase& c, bool withMoves)
    {
        SCOPED_TRACE (withMoves ? "tracks moved between edit and undo" : "tracks in place");
        // The second run of a row happens within the same test, so the song and the history are
        // made fresh here.
        buildSong();
        if (c.prepare)
            c.prepare (*this);

        const auto before = observed();
        auto change = c.edit (*this);
        const auto after = observed();
        // Without this check, a row whose edit has no effect would pass even if undo and redo did
        // nothing.
        ASSERT_FALSE (before.isEquivalentTo (after)) << "the edit changed nothing";

        // The edit has already been made, so recording must not apply it again.
        record (std::move (change));
        EXPECT_TRUE (observed().isEquivalentTo (after)) << "recording changed the model";
        ASSERT_TRUE (manager->canUndo());

        // The order is changed just before undo and put back just after it, so the tree can be
        // compared with one taken in the original order.
        if (withMoves) move (c.moves[0]);
        ASSERT_TRUE (manager->undo());
        if (withMoves) move (c.moves[1]);
        EXPECT_TRUE (observed().isEquivalentTo (before)) << observed().toXmlString() << "\n----\n" << before.toXmlString();

        if (withMoves) move (c.moves[2]);
        ASSERT_TRUE (manager->redo());
        if (withMoves) move (c.moves[3]);
        EXPECT_TRUE (observed().isEquivalentTo (after)) << observed().toXmlString() << "\n----\n" << after.toXmlString();
    }
};

TEST_P (UndoKinds, UndoRestoresTheTreeBeforeAndRedoTheTreeAfter)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (runCase (c, false));
    // Rows without a first move run once. They name their tracks by id, concern the master or a
    // macro, or replace song or pattern content as a whole.
    if (c.moves[0].from >= 0)
    {
        ASSERT_NO_FATAL_FAILURE (runCase (c, true));
    }
}

// Gives the lambdas of the table access to the fixture. They receive an UndoTest, but its members
// are protected, and the friendship is granted by UndoKinds alone, hence the casts. The casts are
// valid because the rows only ever run inside an UndoKinds test.
struct Cases
{
    static juce::String param (UndoTest& t, int track, size_t n) { return static_cast<UndoKinds&> (t).parameterId (track, n); }
    static SequencerStateManager& m (UndoTest& t) { return *static_cast<UndoKinds&> (t).manager; }
    static Sequencer& s (UndoTest& t) { return static_cast<UndoKinds&> (t).sequencer(); }
    // A value a quarter or three quarters into the range, whichever is further from the current
    // one. For a range of 0 to 1 and a current value of 0.2 that is 0.75.
    static float other (UndoTest& t, int track, const juce::String& pid) { return static_cast<UndoKinds&> (t).otherValue (track, pid); }
    static juce::String tid (UndoTest& t, int track) { return m (t).getTrackId (track); }

    // Builds the table without touching a song: the lambdas run later, when a test hands them its
    // fixture. That lets the table be read both for naming the tests and for the coverage check.
    static std::vector<KindCase> all()
    {
        using K = A::MinimalChangeType;
        return {
            { "StepToggle", K::StepToggle, {}, [] (UndoTest& t) -> A::Change
              {
                  m (t).setStep (1, 3, true);
                  // The old value is written as false, which relies on the steps of a newly built
                  // song being off.
                  return A::StepToggleChange { 1, 3, -1, false, true };
              }, moveFirstToLast },
            { "ParameterChange", K::ParameterChange, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto p = param (t, 1, 0);
                  const auto old = s (t).getTrackParameterValue (1, p);
                  m (t).setTrackParameter (1, p, other (t, 1, p));
                  // The new value is read back from the sequencer, so the record holds what the
                  // model really took, including any rounding.
                  return A::TrackParameterChange { 1, p, old, s (t).getTrackParameterValue (1, p) };
              }, moveFirstToLast },
            { "BatchStepToggle", K::BatchStepToggle, {}, [] (UndoTest& t) -> A::Change
              {
                  // A stored pattern that is not the current one.
                  m (t).setPatternStep (1, 0, 2, true);
                  m (t).setPatternStep (1, 5, 2, true);
                  // Each entry repeats track, step and pattern before its old and new value.
                  // Pattern 2 is named explicitly, so undo must write there and not into the
                  // pattern being played.
                  return A::BatchStepToggleChange { 1, 2, { { 1, 0, 2, false, true }, { 1, 5, 2, false, true } } };
              }, moveFirstToLast },
            { "BatchStepParameter", K::BatchStepParameter,
              [] (UndoTest& t) { m (t).setStepParameter (1, 4, param (t, 1, 0), s (t).getTrackParameterValue (1, param (t, 1, 0))); },
              [] (UndoTest& t) -> A::Change
              {
                  // Step 4 was given a value of its own in the preparation, equal to the track's.
                  // It must be read before it is cleared below.
                  const auto p = param (t, 1, 0);
                  const auto old4 = s (t).getStepParameter (1, 4, p);
                  m (t).setStepParameter (1, 2, p, other (t, 1, p));
                  m (t).clearStepParameter (1, 4, p);
                  // The two entries cover both directions: step 2 goes from no value to one, step
                  // 4 from a value to none. Undo therefore has to clear one step and set the
                  // other.
                  return A::BatchStepParameterChange { 1, -1, p, { { 2, none, s (t).getStepParameter (1, 2, p) }, { 4, old4, none } } };
              }, moveFirstToLast },
            { "BatchParameterChange", K::BatchParameterChange, {}, [] (UndoTest& t) -> A::Change
              {
                  A::BatchParameterChange c { 1, {} };
                  for (size_t n : { size_t (0), size_t (1) })
                  {
                      // Two parameters in one record, so undo must put back both and not only the
                      // first or the last.
                      const auto p = param (t, 1, n);
                      const auto old = s (t).getTrackParameterValue (1, p);
                      m (t).setTrackParameter (1, p, other (t, 1, p));
                      c.changes.push_back ({ p, old, s (t).getTrackParameterValue (1, p) });
                  }
                  return c;
              }, moveFirstToLast },
            { "AddTrack", K::AddTrack, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto index = m (t).addTrack ("ClapVoice");
                  // The new track has index 4 behind the master and three drums, which is drum 3.
                  // The move brings it to the front before undo, so removing by index 4 would take
                  // the wrong track. After the undo it is gone and the others are in their old
                  // order, so no move back is needed.
                  return A::AddTrackChange { index, "ClapVoice" };
              }, { Move { 3, 0 }, Move {}, Move {}, Move {} } },
            { "RemoveTrack", K::RemoveTrack,
              [] (UndoTest& t)
              {
                  // Steps of its own in every pattern, which the removal takes out of the bank.
                  for (int pattern = 0; pattern < 8; ++pattern)
                      m (t).setPatternStep (1, 2 * pattern + 1, pattern, true);
              },
              [] (UndoTest& t) -> A::Change
              {
                  // Must be taken while the track still exists; it is all that undo has to rebuild
                  // the track from.
                  const auto xml = m (t).getTrackStateXml (1);
                  m (t).removeTrack (1);
                  // Call the drums A, B and C, with A removed. The first move turns B, C into C,
                  // B; undo inserts A at index 1, giving A, C, B; the second move gives A, B, C.
                  // Before redo the third move makes A, C, B again, redo removes A, and the last
                  // move turns C, B back into B, C.
                  return A::RemoveTrackChange { 1, xml };
              }, { Move { 0, 1 }, Move { 1, 2 }, Move { 1, 2 }, Move { 0, 1 } } },
            { "EffectReorder", K::EffectReorder, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto old = s (t).getEffectOrder (1);
                  // Reversing keeps the same set of effects and changes only their order, which is
                  // what this kind records.
                  juce::StringArray reversed;
                  for (int i = old.size(); --i >= 0;)
                      reversed.add (old[i]);
                  m (t).setEffectOrder (1, reversed);
                  return A::EffectReorderChange { 1, old, reversed };
              }, moveFirstToLast },
            { "TrackMixer", K::TrackMixer, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto old = s (t).getTrackVolume (1);
                  m (t).setTrackVolume (1, 0.3f);
                  // A volume uses the two floats; the bools beside them keep false.
                  return A::TrackMixerChange { 1, A::TrackMixerProperty::volume, old, false, 0.3f, false, true };
              }, moveFirstToLast },
            { "MasterVolume", K::MasterVolume, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto old = s (t).getTrackVolume (0);
                  m (t).setMasterVolume (0.4f);
                  // No track index is stored, since the master stays at track 0, and so the row
                  // has no moves.
                  return A::MasterVolumeChange { old, 0.4f };
              } },
            { "TrackMetadata", K::TrackMetadata, {}, [] (UndoTest& t) -> A::Change
              {
                  // The fields are set by name because a record of this kind holds several
                  // properties; for a length only the old and new int matter here.
                  A::TrackMetadataChange c;
                  c.trackIndex = 1;
                  c.property = A::TrackMetadataProperty::length;
                  c.oldInt = s (t).getTrackLength (1);
                  c.newInt = 32;
                  m (t).setTrackLength (1, 32);
                  return c;
              }, moveFirstToLast },
            { "StateSnapshot", K::StateSnapshot, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto before = m (t).createUndoSnapshotXml();
                  // Seeded after the first snapshot and before the randomise, so each run produces
                  // the same pattern.
                  s (t).seedRandomiser (7);
                  m (t).randomizePattern();
                  return A::StateSnapshotChange { before, m (t).createUndoSnapshotXml() };
              } },
            { "MacroMappingAdd", K::MacroMappingAdd, {}, [] (UndoTest& t) -> A::Change
              {
                  m (t).addMacroMapping (2, tid (t, 1), param (t, 1, 0), 0.5f);
                  // Mappings name their track by id and not by index, so the mapping rows need no
                  // moves.
                  return A::MacroMappingAddChange { 2, tid (t, 1), param (t, 1, 0), 0.5f, 0.0f };
              } },
            { "MacroMappingRemove", K::MacroMappingRemove,
              [] (UndoTest& t) { m (t).addMacroMapping (2, tid (t, 1), param (t, 1, 0), 0.5f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).removeMacroMapping (2, tid (t, 1), param (t, 1, 0));
                  // The depth from the preparation is repeated here, because the mapping is gone
                  // and undo needs it to add the mapping again.
                  return A::MacroMappingRemoveChange { 2, tid (t, 1), param (t, 1, 0), 0.5f };
              } },
            { "MacroMappingsClear", K::MacroMappingsClear,
              [] (UndoTest& t)
              {
                  m (t).addMacroMapping (2, tid (t, 1), param (t, 1, 0), 0.5f);
                  m (t).addMacroMapping (2, tid (t, 2), param (t, 2, 0), 0.25f);
              },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).clearMacroMappings (2);
                  // Both mappings are listed with their own depths, so undo can bring back 0.5 and
                  // 0.25 and not one value for both.
                  return A::MacroMappingsClearChange { 2, { { tid (t, 1), param (t, 1, 0), 0.5f }, { tid (t, 2), param (t, 2, 0), 0.25f } } };
              } },
            { "MacroMappingMoveSource", K::MacroMappingMoveSource,
              [] (UndoTest& t) { m (t).addMacroMapping (1, tid (t, 1), param (t, 1, 0), 0.5f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).removeMacroMapping (1, tid (t, 1), param (t, 1, 0));
                  m (t).addMacroMapping (4, tid (t, 1), param (t, 1, 0), 0.5f);
                  // The manager makes this edit in two calls, but one record covers both, so a
                  // single undo must return the mapping from macro 4 to macro 1.
                  return A::MacroMappingMoveSourceChange { 1, 4, tid (t, 1), param (t, 1, 0), 0.5f };
              } },
            { "MacroMappingMoveDestination", K::MacroMappingMoveDestination,
              [] (UndoTest& t) { m (t).addMacroMapping (1, tid (t, 1), param (t, 1, 0), 0.5f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).removeMacroMapping (1, tid (t, 1), param (t, 1, 0));
                  // The macro and the depth stay the same; only the target changes, to a parameter
                  // of another track.
                  m (t).addMacroMapping (1, tid (t, 2), param (t, 2, 0), 0.5f);
                  return A::MacroMappingMoveDestinationChange { 1, tid (t, 1), param (t, 1, 0), tid (t, 2), param (t, 2, 0), 0.5f };
              } },
            { "MacroValueChange", K::MacroValueChange, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto old = s (t).getMacroValue (3);
                  m (t).setMacroValue (3, 0.6f);
                  // The undo snapshot leaves macro values out, so this row is checked through the
                  // macro text that observed() adds.
                  return A::MacroValueChange { 3, old, 0.6f };
              } },
            { "MacroNameChange", K::MacroNameChange, {}, [] (UndoTest& t) -> A::Change
              {
                  const auto old = m (t).getStateSnapshot().macroNames[3];
                  m (t).setMacroName (3, "Wobble");
                  return A::MacroNameChange { 3, old, "Wobble" };
              } },
            { "LfoMappingAdd", K::LfoMappingAdd, {}, [] (UndoTest& t) -> A::Change
              {
                  m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), true, 0.7f);
                  // The order differs from the call above: addLfoMapping takes bipolar before
                  // depth, the record depth before bipolar.
                  return A::LfoMappingAddChange { 1, tid (t, 1), param (t, 1, 0), 0.7f, true, 0.0f, false };
              } },
            { "LfoMappingRemove", K::LfoMappingRemove,
              [] (UndoTest& t) { m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), false, 0.6f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).removeLfoMapping (1, tid (t, 1), param (t, 1, 0));
                  return A::LfoMappingRemoveChange { 1, tid (t, 1), param (t, 1, 0), 0.6f, false };
              } },
            { "LfoMappingDepth", K::LfoMappingDepth,
              [] (UndoTest& t) { m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), false, 0.6f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).setLfoMappingDepth (1, tid (t, 1), param (t, 1, 0), 0.3f);
                  // Holds the old and new depth only; the mapping itself must still exist when
                  // undo runs.
                  return A::LfoMappingDepthChange { 1, tid (t, 1), param (t, 1, 0), 0.6f, 0.3f };
              } },
            { "LfoMappingBipolar", K::LfoMappingBipolar,
              [] (UndoTest& t) { m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), false, 0.6f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).setLfoMappingBipolar (1, tid (t, 1), param (t, 1, 0), true);
                  return A::LfoMappingBipolarChange { 1, tid (t, 1), param (t, 1, 0), false, true };
              } },
            { "LfoMappingsClear", K::LfoMappingsClear,
              [] (UndoTest& t)
              {
                  m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), false, 0.6f);
                  m (t).addLfoMapping (1, tid (t, 2), param (t, 2, 0), true, 0.2f);
              },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).clearLfoMappings (1);
                  // The two mappings differ in depth and in polarity, so mixing up their entries
                  // would show in the tree.
                  return A::LfoMappingsClearChange { 1, { { tid (t, 1), param (t, 1, 0), 0.6f, false }, { tid (t, 2), param (t, 2, 0), 0.2f, true } } };
              } },
            { "LfoMappingMoveSource", K::LfoMappingMoveSource,
              [] (UndoTest& t) { m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), false, 0.6f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).removeLfoMapping (1, tid (t, 1), param (t, 1, 0));
                  m (t).addLfoMapping (5, tid (t, 1), param (t, 1, 0), false, 0.6f);
                  // As with the macros, a removal and an addition form one record, here moving the
                  // mapping from LFO 1 to LFO 5.
                  return A::LfoMappingMoveSourceChange { 1, 5, tid (t, 1), param (t, 1, 0), 0.6f, false };
              } },
            { "LfoMappingMoveDestination", K::LfoMappingMoveDestination,
              [] (UndoTest& t) { m (t).addLfoMapping (1, tid (t, 1), param (t, 1, 0), false, 0.6f); },
              [] (UndoTest& t) -> A::Change
              {
                  m (t).removeLfoMapping (1, tid (t, 1), param (t, 1, 0));
                  m (t).addLfoMapping (1, tid (t, 2), param (t, 2, 0), false, 0.6f);
                  return A::LfoMappingMoveDestinationChange { 1, tid (t, 1), param (t, 1, 0), tid (t, 2), param (t, 2, 0), 0.6f, false };
              } },
            { "CopyPattern", K::CopyPattern,
              [] (UndoTest& t) { m (t).setPatternStep (1, 7, 1, true); },
              [] (UndoTest& t) -> A::Change
              {
                  // Saves pattern 3, the target, before the copy overwrites it. The source needs
                  // no copy, since pattern 1 is left unchanged. The step set there in the
                  // preparation makes the two patterns differ; otherwise the copy would change
                  // nothing and the row would fail.
                  const auto xml = PatternXml::getPatternXml (s (t), 3);
                  m (t).copyPattern (1, 3);
                  return A::CopyPatternChange { 1, 3, xml };
              } },
        };
    }
};

// Names each test after its row, so a failure shows the kind and not just a number.
INSTANTIATE_TEST_SUITE_P (AllKinds, UndoKinds, ::testing::ValuesIn (Cases::all()),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST (UndoKindsTable, CoversEveryKindOnce)
{
    std::set<int> kinds;
    // The set refuses a kind it already holds, so a duplicate row is reported by name.
    for (const auto& c : Cases::all())
        EXPECT_TRUE (kinds.insert ((int) c.kind).second) << c.name;
    // Together with the check for duplicates, the equal count means that no kind is left out. A
    // kind added to the action needs a row in the table before this passes.
    EXPECT_EQ ((int) kinds.size(), A::numChangeTypes);
}
