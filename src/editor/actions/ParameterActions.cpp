/*
 * Serves the page's requests about one track's parameters, their locks and the order of its
 * effects. Handlers check the track, and where needed the parameter id, before they call the state
 * manager, so a refusal changes nothing. The replies are plain texts, except that reading the
 * effect order answers with the JSON array itself. The track XML request is registered here too,
 * though its handler lives with the page's undo actions.
 */
#include "ParameterActions.h"

#include "../../persistence/StateTreeFormat.h"
#include "../../persistence/StrictJson.h"
#include "../../sequencer/Sequencer.h"
#include "../../state/PageUndoActions.h"
#include "../../state/SequencerStateManager.h"
#include "PayloadFields.h"
#include "PayloadValidators.h"
#include "StateManagerHandler.h"

namespace ParameterActions
{
namespace
{
using namespace PayloadFields;
using namespace PayloadValidators;
using BridgeReplies::replyError;

using ActionFamilies::trackCount;
juce::String trackNumber (int track) { return juce::String (track + 1); }

// Compared as exact text with the names in the effect order, so it must be spelled as the
// sequencer spells it.
constexpr const char* amplifier = "Amplifier";
} // namespace

void handleSetTrackParameter (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const auto paramId = readStringField (payload, "paramId", {});
    const float value = readFloatField (payload, "value", 0.0f);
    // One check covers the parameter id and the track, which must lie within the manager's current
    // track count.
    if (auto message = validateParameterTarget (paramId, track, trackCount (manager)); message.isNotEmpty())
        return replyError (reply, message);

    manager.setTrackParameter (track, paramId, value);
    // Reached only once the value has been passed on, so a refused request does not mark the state
    // as modified.
    manager.markModified();
    reply ("Parameter " + paramId + " on track " + trackNumber (track) + " set to " + StateTree::formatFloatG (value));
}

void handleToggleParameterLock (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const auto paramId = readStringField (payload, "paramId", {});
    if (auto message = validateParameterTarget (paramId, track, trackCount (manager)); message.isNotEmpty())
        return replyError (reply, message);

    // The payload carries no wanted state, so the result depends on the lock's present one. Where
    // a definite state is needed, handleSetParameterLocks takes it.
    manager.toggleParameterLock (track, paramId);
    reply ("Parameter " + paramId + " lock toggled for track " + trackNumber (track));
}

void handleSetParameterLocks (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    // Without a "locked" field the request locks.
    const bool locked = readBoolField (payload, "locked", true);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    juce::StringArray ids;
    // Elements of other types are skipped, not converted: ["decay", 5, ""] leaves "decay" alone.
    // Repeated ids stay, and the reply counts them.
    for (const auto& element : readStringArrayField (payload, "paramIds"))
        if (element.isString() && element.toString().isNotEmpty())
            ids.add (element.toString());
    // Catches an empty or absent list as well as one from which the filter left nothing.
    if (ids.isEmpty())
        return replyError (reply, "No parameter ids given");

    // All the ids go over in a single call, not one call per parameter.
    manager.setParameterLocks (track, ids, locked);
    reply (juce::String (ids.size()) + " parameters " + (locked ? "locked" : "unlocked") + " for track " + trackNumber (track));
}

void handleGetTrackEffectOrder (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    juce::Array<juce::var> names;
    // The name is dropped for track 0 only; on other tracks the amplifier is listed at its place
    // in the chain.
    for (const auto& name : manager.getSequencer().getEffectOrder (track))
        if (track != 0 || name != amplifier)
            names.add (name);
    reply (vurn::StrictJson::toString (names));
}

void handleSetTrackEffectOrder (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    juce::StringArray order;
    for (const auto& element : readStringArrayField (payload, "order"))
        order.add (element.toString());

    // Hands over the whole list as the new order; it is not merged here with the present one.
    manager.setEffectOrder (track, order);
    reply ("Track " + trackNumber (track) + " effect order updated");
}
} // namespace ParameterActions

//==============================================================================
void ActionFamilies::registerParameterActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace ParameterActions;
    setStateManagerHandler (d, c, 20, handleSetTrackParameter);   // SET_TRACK_PARAMETER
    setStateManagerHandler (d, c, 55, handleToggleParameterLock); // TOGGLE_PARAMETER_LOCK
    setStateManagerHandler (d, c, 65, handleGetTrackEffectOrder); // GET_TRACK_EFFECT_ORDER
    setStateManagerHandler (d, c, 67, handleSetTrackEffectOrder); // SET_TRACK_EFFECT_ORDER
    // Has the same signature as the handlers above, so it registers in the same way.
    setStateManagerHandler (d, c, 96, PageUndoActions::getTrackStateXml); // GET_TRACK_STATE_XML
    setStateManagerHandler (d, c, 224, handleSetParameterLocks);  // SET_PARAMETER_LOCKS
}
