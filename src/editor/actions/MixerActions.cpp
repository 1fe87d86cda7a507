/*
 * Turns the page's volume, mute and solo messages into calls on the state manager. A handler reads
 * its fields, checks the track before anything is changed, then makes one setter call and one text
 * reply, so a refused request leaves the mixer as it was. The setters take the track index as the
 * page sent it, counted from 0, while replies count from 1.
 */
#include "MixerActions.h"

#include "../../persistence/StateTreeFormat.h"
#include "../../state/SequencerStateManager.h"
#include "PayloadFields.h"
#include "StateManagerHandler.h"

namespace MixerActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyError;

// For reply texts only: index 0, the master, reads "Track 1".
juce::String trackText (int track) { return "Track " + juce::String (track + 1); }
} // namespace

void handleSetTrackVolume (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const float volume = readFloatField (payload, "volume", 0.5f);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    // The master's fader, host parameter and engine all stop at 1; accepting
    // more here would answer a volume that nothing holds.
    if (track == 0 && (volume < 0.0f || volume > 1.0f))
        return replyError (reply, "Volume must be between 0.0 and 1.0");
    // The master was already held to 1 above, so this wider limit decides for the other tracks:
    // 1.5 is refused on track 0 and accepted on track 3.
    if (volume < 0.0f || volume > 2.0f)
        return replyError (reply, "Volume must be between 0.0 and 2.0");

    // The setter also moves the host parameter, normalised by its own range,
    // and tells the host only when the normalised value changes.
    manager.setTrackVolume (track, volume);
    reply (trackText (track) + " volume set to " + StateTree::formatFloatG (volume));
}

void handleSetTrackMute (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const bool muted = readBoolField (payload, "muted", false);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    manager.setTrackMute (track, muted);
    reply (trackText (track) + (muted ? " muted" : " unmuted"));
}

void handleSetTrackSolo (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    const bool soloed = readBoolField (payload, "soloed", false);
    const bool exclusive = readBoolField (payload, "exclusive", false);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    // Whether other tracks lose their solo is left to the setter; the reply names only the
    // requested track, even when the solo is exclusive.
    manager.setTrackSolo (track, soloed, exclusive);
    reply (trackText (track) + (soloed ? " soloed" : " unsoloed"));
}
} // namespace MixerActions

//==============================================================================
void ActionFamilies::registerMixerActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace MixerActions;
    // The number is the action code under which the dispatcher finds the handler.
    setStateManagerHandler (d, c, 30, handleSetTrackVolume); // SET_TRACK_VOLUME
    setStateManagerHandler (d, c, 31, handleSetTrackMute);   // SET_TRACK_MUTE
    setStateManagerHandler (d, c, 32, handleSetTrackSolo);   // SET_TRACK_SOLO
}
