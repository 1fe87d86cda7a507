/*
 * Carries out the page's macro and LFO actions. A handler reads its fields, lets a validator or
 * one of the shared read helpers refuse bad input, brings values into range, and passes the change
 * to the sequencer, the state manager or the processor before it replies. The Source records let
 * the same helpers serve macros and LFOs, which differ there only in index key, index check and
 * display name. A read helper that fails has already replied, so its caller must just return.
 */
#include "ModulationActions.h"

#include "../../persistence/StateTreeFormat.h"
#include "../../sequencer/Sequencer.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "ActionServices.h"
#include "PayloadFields.h"
#include "PayloadValidators.h"

#include <algorithm>
#include <optional>

namespace ModulationActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyError;

constexpr const char* limitReached = "Maximum modulation slots reached (128). Remove existing mappings to add more.";

// Indexes count from 0 in payloads and calls but from 1 in these names: index 0 is "Macro 1".
juce::String macroText (int index) { return "Macro " + juce::String (index + 1); }
juce::String lfoText (int index) { return "LFO " + juce::String (index + 1); }
juce::String number (float value) { return StateTree::formatFloatG (value); }

// Follows the validators' convention that an empty text means valid, which lets it stand in
// Source::validateIndex beside the macro check. The refusal shows the index as received, not
// raised by one as lfoText does.
juce::String validateLfoIndex (int index)
{
    return PayloadValidators::isIndexInRange (index, LfoManager::numLfos) ? juce::String()
                                                                           : "Invalid LFO index " + juce::String (index);
}

/** The first failing check of a mapping's target: parameter id, then track id. */
juce::String validateMappingTarget (const juce::String& trackId, const juce::String& paramId)
{
    // The order decides which refusal the page sees: with both ids empty it hears about the
    // parameter ID only.
    if (auto message = PayloadValidators::requireNonEmpty (paramId, "parameter ID"); message.isNotEmpty())
        return message;
    return PayloadValidators::requireNonEmpty (trackId, "track ID");
}

// Macros and LFOs draw on one shared pool: 100 macro mappings and 28 LFO mappings fill it. The
// check runs before an add, so a total of exactly 128 already counts as full.
bool isLimitReached (Sequencer& sequencer)
{
    return sequencer.macroManager.getTotalMappingCount() + sequencer.lfoManager.getTotalMappingCount() >= maxModulationMappings;
}

/** A macro or an LFO as its actions name it. */
struct Source
{
    const char* indexKey;
    // Gives an empty text for a valid index, otherwise the refusal to reply with.
    juce::String (*validateIndex) (int);
    juce::String (*text) (int);
};

// The two sources passed to the shared helpers below. A new helper should take its key, check and
// name from here, so that macros and LFOs stay alike.
const Source macro { "macroIndex", PayloadValidators::validateMacroIndex, macroText };
const Source lfo { "lfoIndex", validateLfoIndex, lfoText };

/** The source's index when it is valid; else the refusal is replied. */
std::optional<int> readIndex (const juce::var& payload, const Source& source, const BridgeReply& reply)
{
    // Without an index in the payload this falls back to 0, the first macro or LFO.
    const int index = readIntField (payload, source.indexKey, 0);
    // The comma operator sends the refusal first and then makes nullopt the returned value. The
    // caller must not reply again, or the page would get two answers to one action.
    if (auto message = source.validateIndex (index); message.isNotEmpty())
        return replyError (reply, message), std::nullopt;
    return index;
}

// The three values that together name one mapping. The track is given here by a text id, not by
// the numeric index that the mixer and parameter actions use.
struct Target
{
    int index;
    juce::String trackId, paramId;
};

/** The index, then the parameter id and the track id of a mapping action;
    nothing, with the first refusal replied, when one fails. */
std::optional<Target> readTarget (const juce::var& payload, const Source& source, const BridgeReply& reply)
{
    const Target t { readIntField (payload, source.indexKey, 0), readStringField (payload, "trackId", {}),
                     readStringField (payload, "paramId", {}) };
    // The index is checked first and the ids only when it passed, so one refusal at most is sent,
    // even when several fields are wrong.
    auto message = source.validateIndex (t.index);
    if (message.isEmpty())
        message = validateMappingTarget (t.trackId, t.paramId);
    if (message.isNotEmpty())
        return replyError (reply, message), std::nullopt;
    return t;
}

// Shared by macros and LFOs; the caller supplies the sequencer call that removes. The outcome of
// that call is not looked at, so the reply is the same whether or not such a mapping existed.
template <typename Remove>
void removeMapping (const juce::var& payload, const Source& source, const BridgeReply& reply, Remove&& remove)
{
    if (const auto t = readTarget (payload, source, reply))
    {
        remove (*t);
        reply (source.text (t->index) + " unmapped from " + t->paramId);
    }
}

// Needs only the index, so it uses readIndex and asks for no track or parameter id.
template <typename Clear>
void clearMappings (const juce::var& payload, const Source& source, const BridgeReply& reply, Clear&& clear)
{
    if (const auto index = readIndex (payload, source, reply))
    {
        clear (*index);
        reply ("All mappings cleared for " + source.text (*index));
    }
}

template <typename SetColour>
void setColour (const juce::var& payload, const Source& source, const BridgeReply& reply, SetColour&& set)
{
    // Read before the index is checked but judged after it: when both are wrong, the page is told
    // about the index. Any non-empty text is passed on as the colour.
    const auto colour = readStringField (payload, "color", {});
    if (const auto index = readIndex (payload, source, reply))
    {
        if (colour.isEmpty())
            return replyError (reply, "Empty color value");
        set (*index, colour);
        reply (source.text (*index) + " color set to " + colour);
    }
}

/** An LFO setting that takes an integer from a fixed set: checked, stored, replied. */
void setLfoChoice (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply, const char* key,
                   int defaultValue, int count, const char* label, void (Sequencer::*setter) (int, int))
{
    // The setter is a pointer to a Sequencer member function taking the LFO index and the value,
    // so one body serves waveform, sync mode and division. The count is the number of choices,
    // numbered from 0: sync mode passes 2, which leaves 0 and 1.
    const int index = readIntField (payload, "lfoIndex", 0);
    const int value = readIntField (payload, key, defaultValue);
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    // A value outside the set would be stored and turn the LFO silent or stuck.
    if (! PayloadValidators::isIndexInRange (value, count))
        return replyError (reply, juce::String ("Invalid LFO ") + label + " " + juce::String (value));

    (manager.getSequencer().*setter) (index, value);
    // Unlike the replies for rate, phase and depth, this one does not repeat the stored value.
    reply (lfoText (index) + " " + label + " set");
}
} // namespace

//==============================================================================
void handleSetMacroValue (const juce::var& payload, SequencerStateManager& manager, RI909Processor& processor, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    const float value = readFloatField (payload, "value", 0.0f);
    // Handed on with the value, so the processor knows whether the change belongs to a gesture
    // still in progress.
    const bool inGesture = readBoolField (payload, "inGesture", false);
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    // The macro holds 0..1; the host parameter and the event get that value
    // too, so nothing reports a value the macro does not have.
    processor.setMacroValue (index, inGesture, juce::jlimit (0.0f, 1.0f, value));
    // Read back from the sequencer after the change instead of repeating the payload: a request
    // for 1.5 goes out as 1, and the reply shows what the macro then holds.
    reply (macroText (index) + " set to " + number (manager.getSequencer().getMacroValue (index)));
}

// The mapping actions go to the sequencer, whose macro or LFO event tells the
// page what changed. The state manager's mapping operations, kept for undo,
// would also send its cached full state, which does not hold the change yet
// and would take the new mapping off the page again.
void handleAddMacroMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const float range = readFloatField (payload, "range", 1.0f);
    // When this yields nothing the refusal has already been sent, hence the bare return below.
    const auto t = readTarget (payload, macro, reply);
    if (! t)
        return;
    // Comes after the target check, so a malformed request is told what is wrong with it even when
    // the pool is full.
    if (isLimitReached (manager.getSequencer()))
        return replyError (reply, limitReached);

    // The mapping keeps -1..1; the event carries the range it kept.
    manager.getSequencer().addMacroMapping (t->index, t->trackId, t->paramId, juce::jlimit (-1.0f, 1.0f, range));
    reply (macroText (t->index) + " mapped to " + t->paramId);
}

void handleRemoveMacroMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    // The lambda may capture by reference because removeMapping calls it before returning and does
    // not keep it.
    removeMapping (payload, macro, reply, [&] (const Target& t) { manager.getSequencer().removeMacroMapping (t.index, t.trackId, t.paramId); });
}

void handleClearMacroMappings (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    clearMappings (payload, macro, reply, [&] (int index) { manager.getSequencer().clearMacroMappings (index); });
}

void handleSetMacroName (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    const auto name = readStringField (payload, "name", {});
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    if (name.isEmpty())
        return replyError (reply, "Empty macro name");

    // Renaming goes through the state manager, unlike the mapping and colour actions, which call
    // the sequencer directly.
    manager.setMacroName (index, name);
    reply (macroText (index) + " renamed to " + name);
}

void handleSelectMacroParameter (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    // Selecting concerns the processor alone, so the state manager parameter stays unnamed; it is
    // there because the whole family shares one handler signature.
    processor.selectMacroParameter (index);
    reply ("Selected macro " + juce::String (index + 1) + " parameter");
}

void handleSetMacroColor (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    setColour (payload, macro, reply, [&] (int index, const juce::String& colour) { manager.getSequencer().setMacroColor (index, colour); });
}

//==============================================================================
void handleSetLfoWaveform (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    // The bound comes from LfoState, so the accepted range follows the engine's number of
    // waveforms.
    setLfoChoice (payload, manager, reply, "waveform", 0, vurn::LfoState::numWaveforms, "waveform", &Sequencer::setLfoWaveform);
}

void handleSetLfoSyncMode (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    setLfoChoice (payload, manager, reply, "syncMode", 0, 2, "sync mode", &Sequencer::setLfoSyncMode);
}

void handleSetLfoDivision (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    // The fallback here is division 4, where waveform and sync mode fall back to 0.
    setLfoChoice (payload, manager, reply, "division", 4, vurn::LfoState::numDivisions, "division", &Sequencer::setLfoDivision);
}

void handleSetLfoFreeRate (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "lfoIndex", 0);
    const float rate = readFloatField (payload, "rate", 1.0f);
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    // Must come before the limiting below, which would raise 0 or -3 to the slowest rate and
    // accept it. A positive rate outside the range is not refused but moved to the nearest end.
    if (rate <= 0.0f)
        return replyError (reply, "LFO rate must be above 0 Hz");

    // The LFO runs between its slowest and fastest rate; the host parameter
    // and the event get the rate it runs at.
    const float kept = juce::jlimit (vurn::LfoState::minFreeRate, vurn::LfoState::maxFreeRate, rate);
    manager.getSequencer().setLfoFreeRate (index, kept);
    reply (lfoText (index) + " rate set to " + number (kept) + " Hz");
}

void handleSetLfoPhase (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "lfoIndex", 0);
    const float phase = readFloatField (payload, "phase", 0.0f);
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    // Limited, not wrapped: a phase of 1.25 becomes 1, not 0.25.
    const float kept = juce::jlimit (0.0f, 1.0f, phase);
    manager.getSequencer().setLfoPhase (index, kept);
    reply (lfoText (index) + " phase set to " + number (kept));
}

void handleSetLfoMappingBipolar (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const bool bipolar = readBoolField (payload, "bipolar", false);
    // Only the bipolar flag is sent on, so the page can switch it without repeating the depth.
    if (const auto t = readTarget (payload, lfo, reply))
    {
        manager.getSequencer().setLfoMappingBipolar (t->index, t->trackId, t->paramId, bipolar);
        reply (lfoText (t->index) + " mapping bipolar set to " + (bipolar ? "true" : "false"));
    }
}

void handleAddLfoMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    // Limited before the two branches below, so a new and an existing mapping get the same depth:
    // -2.5 becomes -1 either way.
    const float depth = juce::jlimit (-1.0f, 1.0f, readFloatField (payload, "depth", 1.0f));
    const bool bipolar = readBoolField (payload, "bipolar", false);
    const auto t = readTarget (payload, lfo, reply);
    if (! t)
        return;
    // Tested before the lookup, so with 128 mappings in place an add is refused even for a pair
    // that is already mapped. The depth and bipolar actions have no such test and still work then.
    if (isLimitReached (manager.getSequencer()))
        return replyError (reply, limitReached);

    // Looks through this LFO's mappings only. Track and parameter must both match: the same
    // parameter on another track, or the same pair on another LFO, counts as a new mapping.
    const auto mappings = manager.getSequencer().lfoManager.getMappings (t->index);
    const bool exists = std::any_of (mappings.begin(), mappings.end(), [&] (const auto& m)
    {
        return m.trackId == t->trackId && m.paramId == t->paramId;
    });

    // An add leaves an existing mapping as it was; the page asked for these
    // values, so the mapping takes them.
    if (exists)
    {
        manager.getSequencer().setLfoMappingDepth (t->index, t->trackId, t->paramId, depth);
        manager.getSequencer().setLfoMappingBipolar (t->index, t->trackId, t->paramId, bipolar);
    }
    else
    {
        manager.getSequencer().addLfoMapping (t->index, t->trackId, t->paramId, depth, bipolar);
    }
    reply (lfoText (t->index) + " mapped to " + t->paramId);
}

void handleRemoveLfoMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    removeMapping (payload, lfo, reply, [&] (const Target& t) { manager.getSequencer().removeLfoMapping (t.index, t.trackId, t.paramId); });
}

void handleSetLfoMappingDepth (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    // The mapping keeps -1..1; the reply and the event carry the depth it kept.
    const float depth = juce::jlimit (-1.0f, 1.0f, readFloatField (payload, "depth", 1.0f));
    // The depth was read and limited beforehand, but nothing is stored unless the target passes
    // its checks.
    if (const auto t = readTarget (payload, lfo, reply))
    {
        manager.getSequencer().setLfoMappingDepth (t->index, t->trackId, t->paramId, depth);
        reply (lfoText (t->index) + " depth set to " + number (depth));
    }
}

void handleClearLfoMappings (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    clearMappings (payload, lfo, reply, [&] (int index) { manager.getSequencer().clearLfoMappings (index); });
}

void handleSetLfoColor (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    setColour (payload, lfo, reply, [&] (int index, const juce::String& colour) { manager.getSequencer().setLfoColor (index, colour); });
}
} // namespace ModulationActions

//==============================================================================
void ActionFamilies::registerModulationActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace ModulationActions;
    // Handler is a function type, so the table holds pointers to it. Each row pairs an action code
    // with its handler; a handler missing from this table is never reached through the dispatcher.
    // The codes do not run in one block: the colour actions have 130 and 131.
    const std::pair<int, Handler*> handlers[] = {
        { 23, handleSetMacroValue },        { 24, handleAddMacroMapping },      { 25, handleRemoveMacroMapping },
        { 26, handleClearMacroMappings },   { 27, handleSetMacroName },         { 28, handleSelectMacroParameter },
        { 130, handleSetMacroColor },       { 120, handleSetLfoWaveform },      { 121, handleSetLfoSyncMode },
        { 122, handleSetLfoFreeRate },      { 123, handleSetLfoDivision },      { 124, handleSetLfoPhase },
        { 125, handleSetLfoMappingBipolar }, { 126, handleAddLfoMapping },      { 127, handleRemoveLfoMapping },
        { 128, handleSetLfoMappingDepth },  { 129, handleClearLfoMappings },    { 131, handleSetLfoColor },
    };
    for (const auto& [code, handler] : handlers)
        setServiceHandler (d, code, c, handler);
}
