/*
 * Replays a recorded edit of the sequencer model in either direction through the state manager's
 * own operations. Both perform and undo go through run, which turns an exception into a logged
 * failure, and then apply, which picks old or new values and dispatches on the record's kind. The
 * constructor turns the recorded track index into a lasting id, and apply turns that id back into
 * the index of the moment. Two members carry state from an undo to the next redo: the XML of an
 * added track that was taken away, and the flag that a removed track was put back.
 */
#include "UndoableMinimalAction.h"

#include "../persistence/StateTreeCodec.h"
#include "../persistence/StateTreeFormat.h"
#include "SequencerStateManager.h"
#include "StateManagerHost.h"

#include <cmath>
#include <optional>

namespace
{
// Merges several lambdas into one callable, so std::visit picks the overload for the alternative
// held. No deduction guide is given, so building it from a brace list relies on C++20 aggregate
// deduction.
template <typename... F>
struct Overloaded : F...
{
    using F::operator()...;
};

/** The track index a kind names, if it names one. */
std::optional<int> namedTrackIndex (const UndoableMinimalAction::Change& change)
{
    using A = UndoableMinimalAction;
    // The exact overloads win over the generic last one, which takes the remaining kinds.
    // RemoveTrackChange falls there on purpose although it has a trackIndex: its track has already
    // left the song, so that index no longer leads to its id. A new kind with a track index must
    // get its own line here, because the catch-all accepts it without a compile error. A result of
    // -1 still counts as naming a track; only nullopt means that the kind names none.
    return std::visit (Overloaded {
        [] (const A::StepToggleChange& c) -> std::optional<int>         { return c.trackIndex; },
        [] (const A::TrackParameterChange& c) -> std::optional<int>     { return c.trackIndex; },
        [] (const A::BatchStepToggleChange& c) -> std::optional<int>    { return c.trackIndex; },
        [] (const A::BatchStepParameterChange& c) -> std::optional<int> { return c.trackIndex; },
        [] (const A::BatchParameterChange& c) -> std::optional<int>     { return c.trackIndex; },
        [] (const A::AddTrackChange& c) -> std::optional<int>           { return c.trackIndex; },
        [] (const A::EffectReorderChange& c) -> std::optional<int>      { return c.trackIndex; },
        [] (const A::TrackMixerChange& c) -> std::optional<int>         { return c.trackIndex; },
        [] (const A::TrackMetadataChange& c) -> std::optional<int>      { return c.trackIndex; },
        [] (const auto&) -> std::optional<int>                          { return std::nullopt; } }, change);
}

// Add records use an old range or depth of zero to say that no mapping existed before, so this
// decides whether undo writes the old mapping back or removes the new one.
bool isZeroRange (float value) noexcept
{
    return value == 0.0f; // NaN counts as set
}
} // namespace

//==============================================================================
UndoableMinimalAction::UndoableMinimalAction (Change c, SequencerStateManager& manager, juce::String text)
    : change (std::move (c)),
      stateManager (manager),
      description (std::move (text))
{
    // The id has to be read now, while the recorded index still points at the edited track; after
    // a later move the same index could name another one. A removed track can no longer be asked
    // for its id, so that comes from the saved XML. For the other kinds trackId stays empty.
    if (const auto index = namedTrackIndex (change))
        trackId = stateManager.getTrackId (*index);
    else if (const auto* removed = std::get_if<RemoveTrackChange> (&change))
        trackId = StateTreeCodec::readXmlText (removed->trackStateXml)[StateTree::ids::trackId].toString();
}

bool UndoableMinimalAction::perform()
{
    // The exchange reads the flag and clears it in one step, so exactly one perform is skipped.
    // Without it the edit would be made a second time as the action enters the history.
    if (std::exchange (alreadyApplied, false))
        return true;
    return run (Direction::redo);
}

bool UndoableMinimalAction::undo()
{
    return run (Direction::undo);
}

bool UndoableMinimalAction::run (Direction direction)
{
    // Nothing thrown by the state manager may escape into the history, so it ends here as a log
    // line and a false result. Steps of a batch that were written before the throw are not rolled
    // back.
    try
    {
        return apply (direction);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Undo action \"" + description + "\" failed: " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Undo action \"" + description + "\" failed");
    }
    // Reached only from the two handlers, since the try block returns by itself.
    return false;
}

// Looks the track up by id on each call instead of keeping an index, because tracks may be added,
// removed or moved between two steps of the history. Callers must test for a negative result
// before using it.
int UndoableMinimalAction::resolveTrack() const
{
    const auto index = stateManager.findTrackIndex (trackId);
    if (index < 0)
        juce::Logger::writeToLog ("Undo action \"" + description + "\": its track is gone, nothing changed");
    return index;
}

bool UndoableMinimalAction::restoreSnapshot (const juce::String& xml)
{
    const auto tree = StateTreeCodec::readXmlText (xml);
    // The validity test comes first, so an invalid tree never reaches the state manager and the
    // model stays as it was.
    return tree.isValid() && stateManager.restoreState (tree);
}

//==============================================================================
bool UndoableMinimalAction::apply (Direction direction)
{
    auto& m = stateManager;
    const bool redo = direction == Direction::redo;
    // Chooses the side of a record to write. For a volume changed from 0.8 to 0.5, undo gives 0.8
    // and redo 0.5. The value is set outright, so the result does not depend on what the model
    // holds at that moment.
    const auto pick = [redo] (const auto& oldValue, const auto& newValue) { return redo ? newValue : oldValue; };

    // Sends the write to the live pattern for a negative index, otherwise to the stored pattern of
    // that number. A record with pattern -1 therefore changes whichever pattern is live when it is
    // replayed.
    const auto writeStep = [&m] (int track, int step, int pattern, bool on)
    {
        if (pattern < 0)
            m.setStep (track, step, on);
        else
            m.setPatternStep (track, step, pattern, on);
    };

    const auto writeStepValue = [&m] (int track, int step, int pattern, const juce::String& id, float value)
    {
        // NaN means that the step had no automation, so it must clear the entry instead of being
        // stored as a value. Example: a step that went from none to 0.7 has NaN as its old value,
        // and undo clears it. NaN is not equal to itself, so an ordinary comparison would miss
        // this case.
        if (std::isnan (value))
        {
            if (pattern < 0) m.clearStepParameter (track, step, id);
            else             m.clearPatternStepParameter (track, step, pattern, id);
        }
        else
        {
            if (pattern < 0) m.setStepParameter (track, step, id, value);
            else             m.setPatternStepParameter (track, step, pattern, id, value);
        }
    };

    // Removes before adding, so a move whose two ends are the same still leaves the mapping in
    // place; the other order would delete what was just added. Undo uses the same helper with the
    // ends swapped.
    const auto moveMapping = [&m] (int fromIndex, const juce::String& fromTrack, const juce::String& fromParam,
                                   int toIndex, const juce::String& toTrack, const juce::String& toParam, float range)
    {
        m.removeMacroMapping (fromIndex, fromTrack, fromParam);
        m.addMacroMapping (toIndex, toTrack, toParam, range);
    };

    // Follows the same remove-then-add order as moveMapping, and passes polarity and depth along
    // because the removed mapping can no longer supply them.
    const auto moveLfoMapping = [&m] (int fromIndex, const juce::String& fromTrack, const juce::String& fromParam,
                                      int toIndex, const juce::String& toTrack, const juce::String& toParam,
                                      bool bipolar, float depth)
    {
        m.removeLfoMapping (fromIndex, fromTrack, fromParam);
        m.addLfoMapping (toIndex, toTrack, toParam, bipolar, depth);
    };

    // Kinds that name a track work on the index it has now (a removed track
    // looks for its own below).
    int track = -1;
    // Edits recorded at index 2 must follow their track if it now sits at 0, so the handlers below
    // use this local track and not the trackIndex in the record.
    if (namedTrackIndex (change).has_value())
    {
        // After the undo of an added track, that track is missing from the song by design. Looking
        // it up would fail and return early, and the redo could never put it back, so this one
        // case skips the lookup.
        const bool redoOfRemovedAdd = redo && std::holds_alternative<AddTrackChange> (change) && removedTrackXml.isNotEmpty();
        if (! redoOfRemovedAdd)
        {
            track = resolveTrack();
            // Leaves before any handler runs, so handlers of kinds that name a track can rely on
            // an index of zero or more, apart from the redo of an added track.
            if (track < 0)
                return true;
        }
    }

    // There is no generic overload here, so a kind added to the variant without a handler fails to
    // compile. Each handler must return bool, as std::visit needs one common result type.
    return std::visit (Overloaded {
        [&] (const StepToggleChange& c)
        {
            writeStep (track, c.stepIndex, c.patternIndex, pick (c.oldValue, c.newValue));
            return true;
        },
        [&] (const TrackParameterChange& c)
        {
            m.setTrackParameter (track, c.paramId, pick (c.oldValue, c.newValue));
            return true;
        },
        [&] (const BatchStepToggleChange& c)
        {
            // The pattern index comes from the batch, and the trackIndex and patternIndex inside
            // each entry are ignored. Both directions walk the list front to back, which relies on
            // a step being listed once.
            for (const auto& e : c.changes)
                writeStep (track, e.stepIndex, c.patternIndex, pick (e.oldValue, e.newValue));
            return true;
        },
        [&] (const BatchStepParameterChange& c)
        {
            // An entry may mix a number with NaN, so each one goes through writeStepValue, which
            // sets or clears as needed.
            for (const auto& e : c.changes)
                writeStepValue (track, e.stepIndex, c.patternIndex, c.paramId, pick (e.oldValue, e.newValue));
            return true;
        },
        [&] (const BatchParameterChange& c)
        {
            for (const auto& e : c.changes)
                m.setTrackParameter (track, e.paramId, pick (e.oldValue, e.newValue));
            return true;
        },
        [&] (const AddTrackChange& c)
        {
            // Saved XML exists only between an undo that removed the track and the redo that
            // returns it; the exchange empties it again. A redo without it has nothing to put
            // back, and the track goes to its recorded index rather than to the local one, which
            // is still -1 here.
            if (redo)
            {
                // The track comes back as it was taken away, under its own
                // id, so later records of it still find it.
                if (removedTrackXml.isNotEmpty())
                    m.restoreRemovedTrack (c.trackIndex, std::exchange (removedTrackXml, {}));
                return true;
            }
            // The state must be saved before the removal, since afterwards there is no track left
            // to read. The current index is used for both calls, so they act on the same track.
            removedTrackXml = m.getTrackStateXml (track);
            m.removeTrack (track);
            return true;
        },
        [&] (const RemoveTrackChange& c)
        {
            // Undo sets the flag when it brings the track back, and the next redo uses it up. If
            // undo found the track already present, the flag stays false and redo leaves that
            // track alone.
            if (redo)
            {
                // A track this record did not put back is another's: it stays.
                if (std::exchange (removedTrackPutBack, false))
                    if (const auto index = resolveTrack(); index >= 0)
                        m.removeTrack (index);
                return true;
            }

            // A record without an id could not be found again, and one whose
            // track is still in the song describes no removal.
            if (trackId.isNotEmpty() && m.findTrackIndex (trackId) < 0)
            {
                // The id is checked with findTrackIndex and not resolveTrack, because a missing
                // track is the expected case here and should not be logged as a problem.
                m.restoreRemovedTrack (c.trackIndex, c.trackStateXml);
                // The flag comes from a fresh lookup and not from the mere call, so a restore that
                // brought nothing back, or a track under another id, does not entitle the redo to
                // remove anything.
                removedTrackPutBack = m.findTrackIndex (trackId) >= 0;
            }
            return true;
        },
        [&] (const EffectReorderChange& c)
        {
            m.setEffectOrder (track, pick (c.oldOrder, c.newOrder));
            return true;
        },
        [&] (const TrackMixerChange& c)
        {
            // Only the pair of fields that belongs to the property is read: the volumes for
            // volume, the flags for the rest.
            switch (c.property)
            {
                case TrackMixerProperty::volume: m.setTrackVolume (track, pick (c.oldVolume, c.newVolume)); break;
                case TrackMixerProperty::mute:   m.setTrackMute (track, pick (c.oldFlag, c.newFlag)); break;
                case TrackMixerProperty::solo:   m.setTrackSolo (track, pick (c.oldFlag, c.newFlag), c.exclusive); break;
                // The recorded value, not a toggle: a lock changed meanwhile
                // must not be flipped the wrong way.
                case TrackMixerProperty::lock:   m.setTrackLock (track, pick (c.oldFlag, c.newFlag)); break;
            }
            return true;
        },
        [&] (const MasterVolumeChange& c)
        {
            m.setMasterVolume (pick (c.oldValue, c.newValue));
            return true;
        },
        [&] (const TrackMetadataChange& c)
        {
            // Picked up front for the integer properties; name, swing and humanize ignore it and
            // choose from their own pair.
            const int value = pick (c.oldInt, c.newInt);
            switch (c.property)
            {
                case TrackMetadataProperty::length:       m.setTrackLength (track, value); break;
                case TrackMetadataProperty::stepPosition: m.setTrackStepPosition (track, value); break;
                case TrackMetadataProperty::clockDivider: m.setTrackClockDivider (track, value); break;
                case TrackMetadataProperty::name:         m.setTrackName (track, pick (c.oldName, c.newName)); break;
                case TrackMetadataProperty::swing:        m.setTrackSwing (track, pick (c.oldFloat, c.newFloat)); break;
                case TrackMetadataProperty::humanize:     m.setTrackHumanize (track, pick (c.oldFloat, c.newFloat)); break;
                case TrackMetadataProperty::chokeGroup:   m.setTrackChokeGroup (track, value); break;
                case TrackMetadataProperty::playbackMode: m.setTrackPlaybackMode (track, value); break;
            }
            return true;
        },
        [&] (const StateSnapshotChange& c)
        {
            // The one handler whose result can be false. The others return true unless the state
            // manager throws.
            return restoreSnapshot (pick (c.beforeStateXml, c.afterStateXml));
        },
        [&] (const MacroMappingAddChange& c)
        {
            // An add may have replaced a mapping for the same target, and undo then has to bring
            // back the earlier range. With an old range of 0.25 undo adds the mapping with 0.25;
            // with 0 there was none, and undo removes it.
            if (redo)
                m.addMacroMapping (c.macroIndex, c.trackId, c.paramId, c.range);
            else if (! isZeroRange (c.oldRange))
                m.addMacroMapping (c.macroIndex, c.trackId, c.paramId, c.oldRange);
            else
                m.removeMacroMapping (c.macroIndex, c.trackId, c.paramId);
            return true;
        },
        [&] (const MacroMappingRemoveChange& c)
        {
            if (redo)
                m.removeMacroMapping (c.macroIndex, c.trackId, c.paramId);
            else
                m.addMacroMapping (c.macroIndex, c.trackId, c.paramId, c.oldRange);
            return true;
        },
        [&] (const MacroMappingsClearChange& c)
        {
            // Clearing loses the single mappings, so the record carries them all and undo adds
            // them one by one to the same macro. An empty list makes the undo do nothing.
            if (redo)
                m.clearMacroMappings (c.macroIndex);
            else
                for (const auto& e : c.oldMappings)
                    m.addMacroMapping (c.macroIndex, e.trackId, e.paramId, e.range);
            return true;
        },
        [&] (const MacroMappingMoveSourceChange& c)
        {
            // The target stays and the macro changes. For a move from macro 1 to macro 3, redo
            // removes at 1 and adds at 3, and undo removes at 3 and adds at 1.
            if (redo) moveMapping (c.oldMacroIndex, c.trackId, c.paramId, c.newMacroIndex, c.trackId, c.paramId, c.range);
            else      moveMapping (c.newMacroIndex, c.trackId, c.paramId, c.oldMacroIndex, c.trackId, c.paramId, c.range);
            return true;
        },
        [&] (const MacroMappingMoveDestinationChange& c)
        {
            // Here the macro stays and the target changes, so the same index is passed for both
            // ends.
            if (redo) moveMapping (c.macroIndex, c.oldTrackId, c.oldParamId, c.macroIndex, c.newTrackId, c.newParamId, c.range);
            else      moveMapping (c.macroIndex, c.newTrackId, c.newParamId, c.macroIndex, c.oldTrackId, c.oldParamId, c.range);
            return true;
        },
        [&] (const MacroValueChange& c)
        {
            m.setMacroValue (c.macroIndex, pick (c.oldValue, c.newValue));
            return true;
        },
        [&] (const MacroNameChange& c)
        {
            m.setMacroName (c.macroIndex, pick (c.oldName, c.newName));
            return true;
        },
        [&] (const LfoMappingAddChange& c)
        {
            // Depth alone does not settle whether a mapping existed: an earlier one with depth 0
            // that was bipolar must come back too. Only depth 0 together with unipolar is read as
            // no earlier mapping.
            if (redo)
                m.addLfoMapping (c.lfoIndex, c.trackId, c.paramId, c.bipolar, c.depth);
            else if (! isZeroRange (c.oldDepth) || c.oldBipolar)
                m.addLfoMapping (c.lfoIndex, c.trackId, c.paramId, c.oldBipolar, c.oldDepth);
            else
                m.removeLfoMapping (c.lfoIndex, c.trackId, c.paramId);
            return true;
        },
        [&] (const LfoMappingRemoveChange& c)
        {
            if (redo)
                m.removeLfoMapping (c.lfoIndex, c.trackId, c.paramId);
            else
                m.addLfoMapping (c.lfoIndex, c.trackId, c.paramId, c.oldBipolar, c.oldDepth);
            return true;
        },
        [&] (const LfoMappingDepthChange& c)
        {
            m.setLfoMappingDepth (c.lfoIndex, c.trackId, c.paramId, pick (c.oldDepth, c.newDepth));
            return true;
        },
        [&] (const LfoMappingBipolarChange& c)
        {
            m.setLfoMappingBipolar (c.lfoIndex, c.trackId, c.paramId, pick (c.oldBipolar, c.newBipolar));
            return true;
        },
        [&] (const LfoMappingsClearChange& c)
        {
            // Each saved entry brings its own polarity and depth, while the LFO index comes from
            // the record.
            if (redo)
                m.clearLfoMappings (c.lfoIndex);
            else
                for (const auto& e : c.oldMappings)
                    m.addLfoMapping (c.lfoIndex, e.trackId, e.paramId, e.bipolar, e.depth);
            return true;
        },
        [&] (const LfoMappingMoveSourceChange& c)
        {
            if (redo) moveLfoMapping (c.oldLfoIndex, c.trackId, c.paramId, c.newLfoIndex, c.trackId, c.paramId, c.bipolar, c.depth);
            else      moveLfoMapping (c.newLfoIndex, c.trackId, c.paramId, c.oldLfoIndex, c.trackId, c.paramId, c.bipolar, c.depth);
            return true;
        },
        [&] (const LfoMappingMoveDestinationChange& c)
        {
            if (redo) moveLfoMapping (c.lfoIndex, c.oldTrackId, c.oldParamId, c.lfoIndex, c.newTrackId, c.newParamId, c.bipolar, c.depth);
            else      moveLfoMapping (c.lfoIndex, c.newTrackId, c.newParamId, c.lfoIndex, c.oldTrackId, c.oldParamId, c.bipolar, c.depth);
            return true;
        },
        [&] (const CopyPatternChange& c)
        {
            // Redo copies again from the source pattern, so the record only needs the content that
            // the copy overwrote in the destination. Undo writes that content back and leaves the
            // source untouched.
            if (redo)
                m.copyPattern (c.sourcePatternIndex, c.destinationPatternIndex);
            else
                m.setPatternFromXml (c.destinationPatternIndex, c.destinationPatternXml);
            return true;
        } }, change);
}
