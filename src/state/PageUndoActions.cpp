/*
 * Turns undo requests that arrive as JSON payloads into undo records, and answers with plain text
 * through a reply callback. A minimal record travels from Fields, which reads the payload with
 * defaults, through the parser that minimalTypes finds for its "type", to a Change or an error
 * message. recordMinimalUndo then turns away empty batches and removals the song contradicts
 * before it hands the state manager an action to record. Whole-song records, transaction grouping,
 * undo, redo and the queries go to the state manager more directly. Nothing is kept here between
 * calls: the undo history and any open group belong to the state manager, and every path replies
 * once.
 */
#include "PageUndoActions.h"

#include "../persistence/StateTreeCodec.h"
#include "../persistence/StateTreeFormat.h"
#include "../persistence/StrictJson.h"
#include "../sequencer/Sequencer.h"
#include "SequencerStateManager.h"
#include "UndoableMinimalAction.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <variant>

namespace
{
using Action = UndoableMinimalAction;
using Change = Action::Change;

/** An error message, or the change to record. */
using Parsed = std::variant<juce::String, Change>;

//==============================================================================
/** Typed reads of one payload object: a missing value, or one of another
    JSON kind, gives the default. */
struct Fields
{
    // A payload that is not an object leaves this pointer null, and every read then gives its
    // default. Callers therefore need no check of their own on the payload's shape.
    explicit Fields (const juce::var& p) : object (p.getDynamicObject()) {}

    // Null means the key is absent. A key that is present with a JSON null still gives a pointer,
    // so callers test the kind of value as well. The pointer leads into the payload's own property
    // set and is good only while that set is unchanged.
    const juce::var* find (const char* key) const
    {
        return object != nullptr ? object->getProperties().getVarPointer (juce::Identifier (key)) : nullptr;
    }

    // A bool is its own kind in a juce::var, so true does not count as 1 here, and neither does
    // text such as "3".
    static bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

    int integer (const char* key, int fallback) const
    {
        const auto* v = find (key);
        if (v == nullptr || ! isNumber (*v))
            return fallback;
        // Read as double so that int, int64 and floating values all take the same path through the
        // finite test and the clamp.
        const double d = (double) *v;
        if (! std::isfinite (d))
            return fallback;
        // Converting a double outside the range of int is undefined behaviour, so the value is
        // clamped first. The cast then drops the fraction: 3.9 gives 3, and 1e12 gives 2147483647.
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
    }

    float number (const char* key, float fallback) const
    {
        const auto* v = find (key);
        // A whole number is accepted as well, so a payload value of 1 reads as 1.0f.
        return v != nullptr && isNumber (*v) ? (float) (double) *v : fallback;
    }

    bool flag (const char* key, bool fallback) const
    {
        const auto* v = find (key);
        // Only a real JSON bool counts; a 0 or 1 gives the fallback.
        return v != nullptr && v->isBool() ? (bool) *v : fallback;
    }

    juce::String text (const char* key, const juce::String& fallback = {}) const
    {
        const auto* v = find (key);
        // A number is not turned into its digits here, unlike elementText, which converts whatever
        // it finds. Empty text that is present is returned as it is, not replaced by the fallback.
        return v != nullptr && v->isString() ? v->toString() : fallback;
    }

    /** The array's elements (at most the bound), or nothing when it is not an array. */
    std::optional<juce::Array<juce::var>> array (const char* key) const
    {
        const auto* v = find (key);
        // An empty array is not the same as a missing one: it gives an engaged optional with no
        // elements. readBatch relies on this to refuse a missing list yet let an empty one through
        // to the "No changes" warning.
        if (v == nullptr || ! v->isArray())
            return std::nullopt;
        juce::Array<juce::var> out;
        for (const auto& e : *v->getArray())
        {
            // Elements past the bound are dropped without an error, so one payload cannot grow a
            // record without limit.
            if (out.size() >= PageUndoActions::maxPayloadElements)
                break;
            out.add (e);
        }
        return out;
    }

    // Borrowed from the var given to the constructor, with no reference of its own, so that
    // payload must outlive this reader.
    juce::DynamicObject* object;
};

/** Array elements convert as they come: a missing number 0, bool false, text empty. */
float elementNumber (const juce::var& e, const char* key) { return (float) (double) e[key]; }
// Looser than Fields::integer: text "3" converts to 3 instead of giving a fallback.
int elementInteger (const juce::var& e, const char* key) { return (int) e[key]; }
bool elementFlag (const juce::var& e, const char* key) { return (bool) e[key]; }
juce::String elementText (const juce::var& e, const char* key) { return e[key].toString(); }

/** A missing or null step value means no automation value at that step. */
float elementStepValue (const juce::var& e, const char* key)
{
    // Looked up by pointer rather than with e[key], which would turn a missing value into 0. Zero
    // is a value a step can really hold, so NaN marks "none" instead. Test such a result with
    // isnan, since NaN compares unequal even to itself.
    auto* object = e.getDynamicObject();
    const auto* v = object != nullptr ? object->getProperties().getVarPointer (juce::Identifier (key)) : nullptr;
    return v == nullptr || v->isVoid() || v->isUndefined() ? std::numeric_limits<float>::quiet_NaN() : (float) (double) *v;
}

// Accepts 0 to 7. The -1 that parsers use for a missing index fails as well, so one test covers
// both missing and out of range.
bool isMacroOrLfoIndex (int index) { return juce::isPositiveAndBelow (index, 8); }

// Goes out without the "ERROR: " prefix that replyError adds, so an empty batch can be told from a
// refused record.
const juce::String noChanges { "Warning: No changes to record" };

//==============================================================================
/** One RECORD_MINIMAL_UNDO type: reads its keys into a change or an error. */
struct MinimalType
{
    // The reply text, sent only once the action has been handed to the state manager.
    const char* success;
    // Works from the payload alone. A check that needs the current song belongs in
    // refusalInTheSong, which runs after this.
    std::function<Parsed (const Fields&)> parse;
};

Parsed parseStepToggle (const Fields& f)
{
    Action::StepToggleChange c { f.integer ("trackIndex", -1), f.integer ("stepIndex", -1), f.integer ("patternIndex", -1),
                                 f.flag ("oldValue", false), f.flag ("newValue", false) };
    // A missing index reads as -1, so the sign test catches missing and negative alike. The
    // pattern index takes no part in it, and a payload without one records -1.
    if (c.trackIndex < 0 || c.stepIndex < 0)
        return juce::String ("Invalid indices");
    // The record converts to Change and from there to Parsed, which is how every parser below
    // hands back its result.
    return c;
}

Parsed parseParameterChange (const Fields& f)
{
    Action::TrackParameterChange c { f.integer ("trackIndex", -1), f.text ("paramId"), f.number ("oldValue", 0.0f),
                                     f.number ("newValue", 0.0f) };
    if (c.trackIndex < 0 || c.paramId.isEmpty())
        return juce::String ("Invalid track or parameter");
    return c;
}

/** The batch kinds: their own check, then one element per object of "changes". */
template <typename Record, typename MakeElement>
Parsed readBatch (Record c, bool accepted, const char* refusal, const Fields& f, MakeElement&& makeElement)
{
    // The kind's own check comes before the list is looked at, so a payload with both faults is
    // answered with the refusal text.
    if (! accepted)
        return juce::String (refusal);
    const auto changes = f.array ("changes");
    if (! changes)
        return juce::String ("Invalid changes format");
    // Elements that are not objects are skipped rather than failing the batch: a list of one
    // object, a 5 and a null yields one change. If none are left, the record comes back empty and
    // hasNoElements deals with it.
    for (const auto& e : *changes)
        if (vurn::StrictJson::isObject (e))
            c.changes.push_back (makeElement (e));
    return c;
}

Parsed parseBatchParameterChange (const Fields& f)
{
    // Can be const because readBatch takes its own copy by value and fills that one; this copy
    // only supplies the header fields and the check.
    const Action::BatchParameterChange c { f.integer ("trackIndex", -1), {} };
    return readBatch (c, c.trackIndex >= 0, "Invalid track index", f, [] (const juce::var& e)
    {
        return Action::ParameterValueChange { elementText (e, "paramId"), elementNumber (e, "oldValue"), elementNumber (e, "newValue") };
    });
}

Parsed parseBatchStepToggle (const Fields& f)
{
    const Action::BatchStepToggleChange c { f.integer ("trackIndex", -1), f.integer ("patternIndex", -1), {} };
    // The lambda reads the track and pattern from this function's c, not from the copy readBatch
    // fills. Capturing by reference is fine because readBatch calls it only before returning.
    return readBatch (c, c.trackIndex >= 0, "Invalid track index", f, [&c] (const juce::var& e)
    {
        // Elements carry just a step index and two flags; the batch's track and pattern are
        // repeated into every one, so each is a complete step toggle.
        return Action::StepToggleChange { c.trackIndex, elementInteger (e, "stepIndex"), c.patternIndex,
                                          elementFlag (e, "oldValue"), elementFlag (e, "newValue") };
    });
}

Parsed parseBatchStepParameter (const Fields& f)
{
    const Action::BatchStepParameterChange c { f.integer ("trackIndex", -1), f.integer ("patternIndex", -1), f.text ("paramId"), {} };
    return readBatch (c, c.trackIndex >= 0 && c.paramId.isNotEmpty(), "Invalid track index or parameter ID", f, [] (const juce::var& e)
    {
        // Values go through elementStepValue, not elementNumber, so a step that had no automation
        // is recorded as NaN and not as 0.
        return Action::StepParameterChange { elementInteger (e, "stepIndex"), elementStepValue (e, "oldValue"),
                                             elementStepValue (e, "newValue") };
    });
}

Parsed parseAddTrack (const Fields& f)
{
    Action::AddTrackChange c { f.integer ("trackIndex", -1), f.text ("processorName") };
    if (c.trackIndex < 0 || c.processorName.isEmpty())
        return juce::String ("Invalid track data");
    return c;
}

/** The id of the track a removal record carries, or empty when its XML is no track with one. */
juce::String removedTrackId (const Action::RemoveTrackChange& c)
{
    const auto track = StateTreeCodec::readXmlText (c.trackStateXml);
    // The type is tested first, so an id found on some other kind of node is not taken for a
    // track's.
    return track.hasType (StateTree::ids::track) ? track[StateTree::ids::trackId].toString() : juce::String();
}

/** Undo can bring a track back only under its own id: a record without one would add a track its redo never finds. */
Parsed parseRemoveTrack (const Fields& f)
{
    Action::RemoveTrackChange c { f.integer ("trackIndex", -1), f.text ("trackStateXml") };
    // The cheap tests come first, so the XML is parsed only when there is an index and some text
    // to go with it.
    if (c.trackIndex < 0 || c.trackStateXml.isEmpty() || removedTrackId (c).isEmpty())
        return juce::String ("Invalid track data");
    return c;
}

/** A change that cannot be taken back as the song stands: the removal of a
    track the song still holds. */
std::optional<juce::String> refusalInTheSong (const Change& change, const SequencerStateManager& stateManager)
{
    // The page has to take the track out of the song before it records the removal.
    // parseRemoveTrack has already made sure the id looked up here is not empty.
    if (const auto* removed = std::get_if<Action::RemoveTrackChange> (&change))
        if (stateManager.findTrackIndex (removedTrackId (*removed)) >= 0)
            return juce::String ("The track is still in the song");
    // The other kinds of change are not compared with the song at all.
    return std::nullopt;
}

Parsed parseEffectReorder (const Fields& f)
{
    Action::EffectReorderChange c { f.integer ("trackIndex", -1), {}, {} };
    if (c.trackIndex < 0)
        return juce::String ("Invalid track index");
    const auto oldOrder = f.array ("oldOrder");
    const auto newOrder = f.array ("newOrder");
    // Both orders must be arrays, since one is needed for undo and the other for redo. Empty
    // arrays pass.
    if (! oldOrder || ! newOrder)
        return juce::String ("Invalid order arrays");
    // Entries are turned into text whatever their kind, with no object test as in the batches: a 3
    // becomes "3".
    for (const auto& e : *oldOrder) c.oldOrder.add (e.toString());
    for (const auto& e : *newOrder) c.newOrder.add (e.toString());
    return c;
}

Parsed parseTrackMixer (const Fields& f)
{
    using P = Action::TrackMixerProperty;
    Action::TrackMixerChange c;
    c.trackIndex = f.integer ("trackIndex", -1);
    const auto property = f.text ("property");
    if (c.trackIndex < 0 || property.isEmpty())
        return juce::String ("Invalid track or property");

    // Built on the first call and kept. The lookup is case-sensitive, so "Volume" is answered as
    // unknown.
    static const std::map<juce::String, P> properties { { "volume", P::volume }, { "mute", P::mute },
                                                        { "solo", P::solo }, { "lock", P::lock } };
    const auto it = properties.find (property);
    if (it == properties.end())
        return juce::String ("Unknown mixer property");

    c.property = it->second;
    // The property decides which JSON kind "oldValue" and "newValue" must have: numbers for
    // volume, bools for mute, solo and lock. A value of the wrong kind reads as the default, and
    // the fields of the other branch are left as the record was constructed.
    if (c.property == P::volume)
    {
        c.oldVolume = f.number ("oldValue", 0.0f);
        c.newVolume = f.number ("newValue", 0.0f);
    }
    else
    {
        c.oldFlag = f.flag ("oldValue", false);
        c.newFlag = f.flag ("newValue", false);
        // Read for mute, solo and lock alike, and taken as true when the payload does not say.
        c.exclusive = f.flag ("exclusive", true);
    }
    return c;
}

Parsed parseTrackMetadata (const Fields& f)
{
    using P = Action::TrackMetadataProperty;
    Action::TrackMetadataChange c;
    c.trackIndex = f.integer ("trackIndex", -1);
    const auto property = f.text ("property");
    if (c.trackIndex < 0 || property.isEmpty())
        return juce::String ("Invalid track or property");

    // The choke group has no page record: the page never sends it.
    static const std::map<juce::String, P> properties {
        { "length", P::length }, { "stepPosition", P::stepPosition }, { "clockDivider", P::clockDivider },
        { "playbackMode", P::playbackMode }, { "name", P::name }, { "swing", P::swing }, { "humanize", P::humanize } };
    const auto it = properties.find (property);
    if (it == properties.end())
        return juce::String ("Unknown metadata property");

    c.property = it->second;
    // The values land in one of three pairs of fields: text for the name, floats for swing and
    // humanize, ints for the rest. A new property needs an entry in the map above and, unless it
    // is an int, a branch here.
    if (c.property == P::name)
    {
        c.oldName = f.text ("oldValue");
        c.newName = f.text ("newValue");
    }
    else if (c.property == P::swing || c.property == P::humanize)
    {
        // A missing swing value reads as 50 and a missing humanize value as 0. The same default
        // serves the old and the new side.
        const float fallback = c.property == P::swing ? 50.0f : 0.0f;
        c.oldFloat = f.number ("oldValue", fallback);
        c.newFloat = f.number ("newValue", fallback);
    }
    else
    {
        // These must arrive as JSON numbers; a playback mode sent as text would read as 0.
        c.oldInt = f.integer ("oldValue", 0);
        c.newInt = f.integer ("newValue", 0);
    }
    return c;
}

Parsed parseStateSnapshot (const Fields& f)
{
    Action::StateSnapshotChange c { f.text ("beforeStateXml"), f.text ("afterStateXml") };
    // Undo needs the first text and redo the second, so one alone is refused. They stay as text
    // here; recordUndoState is the route that parses its two states before recording.
    if (c.beforeStateXml.isEmpty() || c.afterStateXml.isEmpty())
        return juce::String ("Missing state data");
    return c;
}

Parsed parseMacroMappingAdd (const Fields& f)
{
    Action::MacroMappingAddChange c { f.integer ("macroIndex", -1), f.text ("trackId"), f.text ("paramId"),
                                      f.number ("range", 0.0f), f.number ("oldRange", 0.0f) };
    if (c.macroIndex < 0 || c.trackId.isEmpty() || c.paramId.isEmpty())
        return juce::String ("Invalid macro mapping data");
    return c;
}

Parsed parseMacroMappingRemove (const Fields& f)
{
    Action::MacroMappingRemoveChange c { f.integer ("macroIndex", -1), f.text ("trackId"), f.text ("paramId"),
                                         f.number ("oldRange", 0.0f) };
    if (c.macroIndex < 0 || c.trackId.isEmpty() || c.paramId.isEmpty())
        return juce::String ("Invalid macro mapping data");
    return c;
}

Parsed parseMacroMappingsClear (const Fields& f)
{
    Action::MacroMappingsClearChange c { f.integer ("macroIndex", -1), {} };
    if (c.macroIndex < 0)
        return juce::String ("Invalid macro index");
    // The list is optional, unlike in readBatch: without it the clear is still recorded, with no
    // mappings. hasNoElements does not stop that, as it looks at the three batch kinds only.
    if (const auto mappings = f.array ("oldMappings"))
        for (const auto& e : *mappings)
            if (vurn::StrictJson::isObject (e))
                c.oldMappings.push_back ({ elementText (e, "trackId"), elementText (e, "paramId"), elementNumber (e, "range") });
    return c;
}

Parsed parseMacroMappingMoveSource (const Fields& f)
{
    Action::MacroMappingMoveSourceChange c { f.integer ("oldMacroIndex", -1), f.integer ("newMacroIndex", -1),
                                             f.text ("trackId"), f.text ("paramId"), f.number ("range", 0.5f) };
    // Source and target index are both held to 0 to 7 and share one message, tested before the
    // ids.
    if (! isMacroOrLfoIndex (c.oldMacroIndex) || ! isMacroOrLfoIndex (c.newMacroIndex))
        return juce::String ("Invalid macro index");
    // One track and parameter pair is enough, because only the macro that drives it changes.
    if (c.trackId.isEmpty() || c.paramId.isEmpty())
        return juce::String ("Invalid track ID or param ID");
    return c;
}

Parsed parseMacroMappingMoveDestination (const Fields& f)
{
    Action::MacroMappingMoveDestinationChange c { f.integer ("macroIndex", -1), f.text ("oldTrackId"), f.text ("oldParamId"),
                                                  f.text ("newTrackId"), f.text ("newParamId"), f.number ("range", 0.5f) };
    if (! isMacroOrLfoIndex (c.macroIndex))
        return juce::String ("Invalid macro index");
    // Here the macro stays and the target changes, so all four ids are needed: the old pair for
    // undo and the new pair for redo.
    if (c.oldTrackId.isEmpty() || c.oldParamId.isEmpty() || c.newTrackId.isEmpty() || c.newParamId.isEmpty())
        return juce::String ("Invalid track ID or param ID");
    return c;
}

Parsed parseMacroValueChange (const Fields& f)
{
    Action::MacroValueChange c { f.integer ("macroIndex", -1), f.number ("oldValue", 0.0f), f.number ("newValue", 0.0f) };
    if (! isMacroOrLfoIndex (c.macroIndex))
        return juce::String ("Invalid macro index");
    return c;
}

Parsed parseMacroNameChange (const Fields& f)
{
    Action::MacroNameChange c { f.integer ("macroIndex", -1), f.text ("oldName"), f.text ("newName") };
    if (! isMacroOrLfoIndex (c.macroIndex))
        return juce::String ("Invalid macro index");
    // An empty name on either side is refused, so a rename from or to an empty name cannot be
    // recorded.
    if (c.oldName.isEmpty() || c.newName.isEmpty())
        return juce::String ("Invalid macro names");
    return c;
}

/** The LFO mapping types share one check and one message. */
template <typename Record>
Parsed checkLfoMapping (Record c)
{
    // Fits any record with lfoIndex, trackId and paramId members; the callers differ only in the
    // fields they fill after those three.
    if (! isMacroOrLfoIndex (c.lfoIndex) || c.trackId.isEmpty() || c.paramId.isEmpty())
        return juce::String ("Invalid LFO mapping data");
    return c;
}

Parsed parseLfoMappingAdd (const Fields& f)
{
    // A missing depth reads as 1, while a missing oldDepth reads as 0.
    return checkLfoMapping (Action::LfoMappingAddChange { f.integer ("lfoIndex", -1), f.text ("trackId"), f.text ("paramId"),
                                                          f.number ("depth", 1.0f), f.flag ("bipolar", false),
                                                          f.number ("oldDepth", 0.0f), f.flag ("oldBipolar", false) });
}

Parsed parseLfoMappingRemove (const Fields& f)
{
    // Here a missing oldDepth reads as 1, the same default that adding a mapping uses for its
    // depth.
    return checkLfoMapping (Action::LfoMappingRemoveChange { f.integer ("lfoIndex", -1), f.text ("trackId"), f.text ("paramId"),
                                                             f.number ("oldDepth", 1.0f), f.flag ("oldBipolar", false) });
}

Parsed parseLfoMappingDepth (const Fields& f)
{
    return checkLfoMapping (Action::LfoMappingDepthChange { f.integer ("lfoIndex", -1), f.text ("trackId"), f.text ("paramId"),
                                                            f.number ("oldDepth", 0.0f), f.number ("newDepth", 0.0f) });
}

Parsed parseLfoMappingBipolar (const Fields& f)
{
    return checkLfoMapping (Action::LfoMappingBipolarChange { f.integer ("lfoIndex", -1), f.text ("trackId"), f.text ("paramId"),
                                                              f.flag ("oldBipolar", false), f.flag ("newBipolar", false) });
}

Parsed parseLfoMappingsClear (const Fields& f)
{
    Action::LfoMappingsClearChange c { f.integer ("lfoIndex", -1), {} };
    if (! isMacroOrLfoIndex (c.lfoIndex))
        return juce::String ("Invalid LFO index");
    // As with the macro clear, a missing list still gives a record. The elements convert with the
    // loose element readers, so a mapping without a depth gets 0, not the 1 used when adding one.
    if (const auto mappings = f.array ("oldMappings"))
        for (const auto& e : *mappings)
            if (vurn::StrictJson::isObject (e))
                c.oldMappings.push_back ({ elementText (e, "trackId"), elementText (e, "paramId"),
                                           elementNumber (e, "depth"), elementFlag (e, "bipolar") });
    return c;
}

Parsed parseLfoMappingMoveSource (const Fields& f)
{
    Action::LfoMappingMoveSourceChange c { f.integer ("oldLfoIndex", -1), f.integer ("newLfoIndex", -1), f.text ("trackId"),
                                           f.text ("paramId"), f.number ("depth", 1.0f), f.flag ("bipolar", false) };
    if (! isMacroOrLfoIndex (c.oldLfoIndex) || ! isMacroOrLfoIndex (c.newLfoIndex))
        return juce::String ("Invalid LFO index");
    if (c.trackId.isEmpty() || c.paramId.isEmpty())
        return juce::String ("Invalid track ID or param ID");
    return c;
}

Parsed parseLfoMappingMoveDestination (const Fields& f)
{
    Action::LfoMappingMoveDestinationChange c { f.integer ("lfoIndex", -1), f.text ("oldTrackId"), f.text ("oldParamId"),
                                                f.text ("newTrackId"), f.text ("newParamId"), f.number ("depth", 1.0f),
                                                f.flag ("bipolar", false) };
    if (! isMacroOrLfoIndex (c.lfoIndex))
        return juce::String ("Invalid LFO index");
    // The index has been checked by now, so this message always concerns the ids: both the old and
    // the new pair must be complete.
    if (c.oldTrackId.isEmpty() || c.oldParamId.isEmpty() || c.newTrackId.isEmpty() || c.newParamId.isEmpty())
        return juce::String ("Invalid track ID or param ID");
    return c;
}

const std::map<juce::String, MinimalType>& minimalTypes()
{
    // The keys are the "type" texts of the payload, matched exactly. A new kind needs a parser and
    // an entry here, and a batch kind a line in hasNoElements too. The table is built once and
    // never changed, so iterators into it stay valid. The master volume lambda names Parsed as its
    // return type because it would otherwise return the bare record.
    static const std::map<juce::String, MinimalType> types {
        { "step_toggle",                    { "Step toggle undo recorded", parseStepToggle } },
        { "parameter_change",               { "Parameter change undo recorded", parseParameterChange } },
        { "batch_parameter_change",         { "Batch parameter undo recorded", parseBatchParameterChange } },
        { "batch_step_toggle",              { "Batch undo recorded", parseBatchStepToggle } },
        { "batch_step_parameter",           { "Batch parameter undo recorded", parseBatchStepParameter } },
        { "add_track",                      { "Add track undo recorded", parseAddTrack } },
        { "remove_track",                   { "Remove track undo recorded", parseRemoveTrack } },
        { "effect_reorder",                 { "Effect reorder undo recorded", parseEffectReorder } },
        { "track_mixer",                    { "Track mixer undo recorded", parseTrackMixer } },
        { "master_volume",                  { "Master volume undo recorded", [] (const Fields& f) -> Parsed
                                              { return Action::MasterVolumeChange { f.number ("oldValue", 0.0f), f.number ("newValue", 0.0f) }; } } },
        { "track_metadata",                 { "Track metadata undo recorded", parseTrackMetadata } },
        { "state_snapshot",                 { "State snapshot undo recorded", parseStateSnapshot } },
        { "macro_mapping_add",              { "Macro mapping add undo recorded", parseMacroMappingAdd } },
        { "macro_mapping_remove",           { "Macro mapping remove undo recorded", parseMacroMappingRemove } },
        { "macro_mappings_clear",           { "Macro mappings clear undo recorded", parseMacroMappingsClear } },
        { "macro_mapping_move_source",      { "Macro mapping move source undo recorded", parseMacroMappingMoveSource } },
        { "macro_mapping_move_destination", { "Macro mapping move destination undo recorded", parseMacroMappingMoveDestination } },
        { "macro_value_change",             { "Macro value change undo recorded", parseMacroValueChange } },
        { "macro_name_change",              { "Macro name change undo recorded", parseMacroNameChange } },
        { "lfo_mapping_add",                { "LFO mapping add undo recorded", parseLfoMappingAdd } },
        { "lfo_mapping_remove",             { "LFO mapping remove undo recorded", parseLfoMappingRemove } },
        { "lfo_mapping_depth",              { "LFO mapping depth undo recorded", parseLfoMappingDepth } },
        { "lfo_mapping_bipolar",            { "LFO mapping bipolar undo recorded", parseLfoMappingBipolar } },
        { "lfo_mappings_clear",             { "LFO mappings clear undo recorded", parseLfoMappingsClear } },
        { "lfo_mapping_move_source",        { "LFO mapping move source undo recorded", parseLfoMappingMoveSource } },
        { "lfo_mapping_move_destination",   { "LFO mapping move destination undo recorded", parseLfoMappingMoveDestination } },
    };
    return types;
}

/** The three batch kinds record nothing without a usable element. */
bool hasNoElements (const Change& change)
{
    // get_if gives null for any other kind of change, so each line applies to its own batch kind
    // alone.
    if (const auto* c = std::get_if<Action::BatchParameterChange> (&change))     return c->changes.empty();
    if (const auto* c = std::get_if<Action::BatchStepToggleChange> (&change))    return c->changes.empty();
    if (const auto* c = std::get_if<Action::BatchStepParameterChange> (&change)) return c->changes.empty();
    return false;
}

void replyError (const PageUndoActions::Reply& reply, const juce::String& message)
{
    reply ("ERROR: " + message);
}
} // namespace

//==============================================================================
void PageUndoActions::recordMinimalUndo (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply)
{
    const Fields fields (payload);
    const auto& types = minimalTypes();
    // A payload that is no object, or has no "type" text, looks up the empty string, which is not
    // in the table, and gets the same answer as an unknown type.
    const auto type = types.find (fields.text ("type"));
    if (type == types.end())
    {
        replyError (reply, "Unknown operation type");
        return;
    }

    // Not const, because the change inside is moved into the action further down.
    auto parsed = type->second.parse (fields);
    if (const auto* error = std::get_if<juce::String> (&parsed))
    {
        replyError (reply, *error);
        return;
    }

    // The error alternative has been ruled out just above, so this get finds a Change.
    auto& change = std::get<Change> (parsed);
    if (hasNoElements (change))
    {
        reply (noChanges);
        return;
    }
    // Has to run before the change is moved from, and before anything is recorded, so that a
    // refusal leaves the history as it was.
    if (const auto refusal = refusalInTheSong (change, stateManager))
    {
        replyError (reply, *refusal);
        return;
    }

    // "Change" stands in only when the description is missing or not text; an empty one is kept.
    const auto description = fields.text ("description", "Change");
    // The change is moved into the action here and must not be read afterwards. The same
    // description goes to the state manager and to the action.
    stateManager.recordUndoAction (description, std::make_unique<UndoableMinimalAction> (std::move (change), stateManager,
                                                                                         description));
    reply (juce::String (type->second.success));
}

void PageUndoActions::recordUndoState (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply)
{
    const Fields fields (payload);
    // The default "{}" is not XML, so a payload without one of the states fails the type test
    // below instead of needing a check of its own.
    const auto before = StateTreeCodec::readXmlText (fields.text ("beforeState", "{}"));
    const auto after = StateTreeCodec::readXmlText (fields.text ("afterState", "{}"));

    // Only whole songs can be restored; anything else would be recorded as a
    // step that cannot be taken back.
    const juce::Identifier song { "Sequencer" };
    // Both sides are tested, since undo restores the first and redo the second.
    if (! before.hasType (song) || ! after.hasType (song))
    {
        replyError (reply, "Invalid state data");
        return;
    }

    stateManager.recordStateAction (fields.text ("description", "State Change"), before, after);
    reply ("Undo state recorded");
}

void PageUndoActions::beginParameterChange (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply)
{
    // Opens a group that commitParameterChange closes. The open group lives in the state manager,
    // so the two calls must come as a pair.
    stateManager.beginUndoTransaction (Fields (payload).text ("name", "Parameter Change"));
    reply ("Parameter change group started");
}

//==============================================================================
void PageUndoActions::undo (SequencerStateManager& stateManager, const Reply& reply)
{
    // Having nothing to undo is an ordinary answer, without the "ERROR: " prefix; the state
    // manager's return value picks the text.
    reply (stateManager.undo() ? "Undo performed" : "Nothing to undo");
}

void PageUndoActions::redo (SequencerStateManager& stateManager, const Reply& reply)
{
    reply (stateManager.redo() ? "Redo performed" : "Nothing to redo");
}

void PageUndoActions::canUndo (SequencerStateManager& stateManager, const Reply& reply)
{
    // The answer is the text "true" or "false", not a JSON bool.
    reply (stateManager.canUndo() ? "true" : "false");
}

void PageUndoActions::canRedo (SequencerStateManager& stateManager, const Reply& reply)
{
    reply (stateManager.canRedo() ? "true" : "false");
}

void PageUndoActions::commitParameterChange (SequencerStateManager& stateManager, const Reply& reply)
{
    // Closes the group that beginParameterChange opened.
    stateManager.endUndoTransaction();
    reply ("Parameter change group committed");
}

void PageUndoActions::getUndoState (SequencerStateManager& stateManager, const Reply& reply)
{
    // The reply is the snapshot's XML itself, with nothing put before it.
    reply (stateManager.createUndoSnapshotXml());
}

void PageUndoActions::getTrackStateXml (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply)
{
    const auto track = Fields (payload).integer ("trackIndex", -1);
    // Checked against the number of tracks at the time of the call: with 4 tracks, 0 to 3 pass. A
    // missing index reads as -1 and is reported as such.
    if (! juce::isPositiveAndBelow (track, stateManager.getSequencer().getNumTracks()))
    {
        replyError (reply, "Invalid track index " + juce::String (track));
        return;
    }
    reply (stateManager.getTrackStateXml (track));
}
