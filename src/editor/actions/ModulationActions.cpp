#include "ModulationActions.h"

#include "../../persistence/StateTreeFormat.h"
#include "../../sequencer/Sequencer.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "ActionServices.h"
#include "PayloadFields.h"
#include "PayloadValidators.h"

#include <algorithm>

namespace ModulationActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyError;

constexpr const char* limitReached = "Maximum modulation slots reached (128). Remove existing mappings to add more.";

juce::String macroText (int index) { return "Macro " + juce::String (index + 1); }
juce::String lfoText (int index) { return "LFO " + juce::String (index + 1); }
juce::String number (float value) { return StateTree::formatFloatG (value); }

juce::String validateLfoIndex (int index)
{
    return PayloadValidators::isIndexInRange (index, LfoManager::numLfos) ? juce::String()
                                                                           : "Invalid LFO index " + juce::String (index);
}

/** The first failing check of a mapping's target: parameter id, then track id. */
juce::String validateMappingTarget (const juce::String& trackId, const juce::String& paramId)
{
    if (auto message = PayloadValidators::requireNonEmpty (paramId, "parameter ID"); message.isNotEmpty())
        return message;
    return PayloadValidators::requireNonEmpty (trackId, "track ID");
}

bool isLimitReached (Sequencer& sequencer)
{
    return sequencer.macroManager.getTotalMappingCount() + sequencer.lfoManager.getTotalMappingCount() >= maxModulationMappings;
}

struct MacroTarget
{
    int index;
    juce::String trackId, paramId;
};

MacroTarget readTarget (const juce::var& payload, const char* indexKey)
{
    return { readIntField (payload, indexKey, 0), readStringField (payload, "trackId", {}), readStringField (payload, "paramId", {}) };
}

/** The index check, then the target's: empty when the mapping action may go ahead. */
juce::String validateMacroTarget (const MacroTarget& t)
{
    if (auto message = PayloadValidators::validateMacroIndex (t.index); message.isNotEmpty())
        return message;
    return validateMappingTarget (t.trackId, t.paramId);
}

juce::String validateLfoTarget (const MacroTarget& t)
{
    if (auto message = validateLfoIndex (t.index); message.isNotEmpty())
        return message;
    return validateMappingTarget (t.trackId, t.paramId);
}

/** An LFO setting that takes an integer from a fixed set: checked, stored, replied. */
void setLfoChoice (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply, const char* key,
                   int defaultValue, int count, const char* label, void (Sequencer::*setter) (int, int))
{
    const int index = readIntField (payload, "lfoIndex", 0);
    const int value = readIntField (payload, key, defaultValue);
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    // A value outside the set would be stored and turn the LFO silent or stuck.
    if (! PayloadValidators::isIndexInRange (value, count))
        return replyError (reply, juce::String ("Invalid LFO ") + label + " " + juce::String (value));

    (manager.getSequencer().*setter) (index, value);
    reply (lfoText (index) + " " + label + " set");
}
} // namespace

//==============================================================================
void handleSetMacroValue (const juce::var& payload, SequencerStateManager& manager, RI909Processor& processor, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    const float value = readFloatField (payload, "value", 0.0f);
    const bool inGesture = readBoolField (payload, "inGesture", false);
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    // The macro holds 0..1; the host parameter and the event get that value
    // too, so nothing reports a value the macro does not have.
    processor.setMacroValue (index, inGesture, juce::jlimit (0.0f, 1.0f, value));
    reply (macroText (index) + " set to " + number (manager.getSequencer().getMacroValue (index)));
}

void handleAddMacroMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const auto target = readTarget (payload, "macroIndex");
    const float range = readFloatField (payload, "range", 1.0f);
    if (auto message = validateMacroTarget (target); message.isNotEmpty())
        return replyError (reply, message);
    if (isLimitReached (manager.getSequencer()))
        return replyError (reply, limitReached);

    // The mapping keeps -1..1; the event carries the range it kept.
    manager.addMacroMapping (target.index, target.trackId, target.paramId, juce::jlimit (-1.0f, 1.0f, range));
    reply (macroText (target.index) + " mapped to " + target.paramId);
}

void handleRemoveMacroMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const auto target = readTarget (payload, "macroIndex");
    if (auto message = validateMacroTarget (target); message.isNotEmpty())
        return replyError (reply, message);

    manager.removeMacroMapping (target.index, target.trackId, target.paramId);
    reply (macroText (target.index) + " unmapped from " + target.paramId);
}

void handleClearMacroMappings (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    manager.clearMacroMappings (index);
    reply ("All mappings cleared for " + macroText (index));
}

void handleSetMacroName (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    const auto name = readStringField (payload, "name", {});
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    if (name.isEmpty())
        return replyError (reply, "Empty macro name");

    manager.setMacroName (index, name);
    reply (macroText (index) + " renamed to " + name);
}

void handleSelectMacroParameter (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    processor.selectMacroParameter (index);
    reply ("Selected macro " + juce::String (index + 1) + " parameter");
}

void handleSetMacroColor (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "macroIndex", 0);
    const auto colour = readStringField (payload, "color", {});
    if (auto message = PayloadValidators::validateMacroIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    if (colour.isEmpty())
        return replyError (reply, "Empty color value");

    manager.getSequencer().setMacroColor (index, colour);
    reply (macroText (index) + " color set to " + colour);
}

//==============================================================================
void handleSetLfoWaveform (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    setLfoChoice (payload, manager, reply, "waveform", 0, vurn::LfoState::numWaveforms, "waveform", &Sequencer::setLfoWaveform);
}

void handleSetLfoSyncMode (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    setLfoChoice (payload, manager, reply, "syncMode", 0, 2, "sync mode", &Sequencer::setLfoSyncMode);
}

void handleSetLfoDivision (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    setLfoChoice (payload, manager, reply, "division", 4, vurn::LfoState::numDivisions, "division", &Sequencer::setLfoDivision);
}

void handleSetLfoFreeRate (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "lfoIndex", 0);
    const float rate = readFloatField (payload, "rate", 1.0f);
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);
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

    const float kept = juce::jlimit (0.0f, 1.0f, phase);
    manager.getSequencer().setLfoPhase (index, kept);
    reply (lfoText (index) + " phase set to " + number (kept));
}

void handleSetLfoMappingBipolar (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const auto target = readTarget (payload, "lfoIndex");
    const bool bipolar = readBoolField (payload, "bipolar", false);
    if (auto message = validateLfoTarget (target); message.isNotEmpty())
        return replyError (reply, message);

    manager.setLfoMappingBipolar (target.index, target.trackId, target.paramId, bipolar);
    reply (lfoText (target.index) + " mapping bipolar set to " + (bipolar ? "true" : "false"));
}

void handleAddLfoMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const auto target = readTarget (payload, "lfoIndex");
    const float depth = juce::jlimit (-1.0f, 1.0f, readFloatField (payload, "depth", 1.0f));
    const bool bipolar = readBoolField (payload, "bipolar", false);
    if (auto message = validateLfoTarget (target); message.isNotEmpty())
        return replyError (reply, message);
    if (isLimitReached (manager.getSequencer()))
        return replyError (reply, limitReached);

    const auto mappings = manager.getSequencer().lfoManager.getMappings (target.index);
    const bool exists = std::any_of (mappings.begin(), mappings.end(), [&] (const auto& m)
    {
        return m.trackId == target.trackId && m.paramId == target.paramId;
    });

    // An add leaves an existing mapping as it was; the page asked for these
    // values, so the mapping takes them.
    if (exists)
    {
        manager.setLfoMappingDepth (target.index, target.trackId, target.paramId, depth);
        manager.setLfoMappingBipolar (target.index, target.trackId, target.paramId, bipolar);
    }
    else
    {
        manager.addLfoMapping (target.index, target.trackId, target.paramId, bipolar, depth);
    }
    reply (lfoText (target.index) + " mapped to " + target.paramId);
}

void handleRemoveLfoMapping (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const auto target = readTarget (payload, "lfoIndex");
    if (auto message = validateLfoTarget (target); message.isNotEmpty())
        return replyError (reply, message);

    manager.removeLfoMapping (target.index, target.trackId, target.paramId);
    reply (lfoText (target.index) + " unmapped from " + target.paramId);
}

void handleSetLfoMappingDepth (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const auto target = readTarget (payload, "lfoIndex");
    const float depth = juce::jlimit (-1.0f, 1.0f, readFloatField (payload, "depth", 1.0f));
    if (auto message = validateLfoTarget (target); message.isNotEmpty())
        return replyError (reply, message);

    manager.setLfoMappingDepth (target.index, target.trackId, target.paramId, depth);
    reply (lfoText (target.index) + " depth set to " + number (depth));
}

void handleClearLfoMappings (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "lfoIndex", 0);
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);

    manager.clearLfoMappings (index);
    reply ("All mappings cleared for " + lfoText (index));
}

void handleSetLfoColor (const juce::var& payload, SequencerStateManager& manager, RI909Processor&, const BridgeReply& reply)
{
    const int index = readIntField (payload, "lfoIndex", 0);
    const auto colour = readStringField (payload, "color", {});
    if (auto message = validateLfoIndex (index); message.isNotEmpty())
        return replyError (reply, message);
    if (colour.isEmpty())
        return replyError (reply, "Empty color value");

    manager.getSequencer().setLfoColor (index, colour);
    reply (lfoText (index) + " color set to " + colour);
}
} // namespace ModulationActions

//==============================================================================
void ActionFamilies::registerModulationActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace ModulationActions;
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
