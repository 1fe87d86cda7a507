/*
 * Binds plain handler functions to the song's state manager and registers them by code, and gives
 * those handlers one shared track check.
 */
#include "StateManagerHandler.h"

#include "../../sequencer/Sequencer.h"
#include "../../state/SequencerStateManager.h"
#include "PayloadValidators.h"

namespace ActionFamilies
{
void setStateManagerHandler (ActionDispatcher& dispatcher, const ActionHandlerContext& context, int code,
                             StateManagerHandler handler)
{
    // The manager is captured at registration, so a later change to the context's field does not
    // reach this handler.
    dispatcher.setHandler (code, [manager = context.stateManager, code, handler] (const juce::var& payload, const BridgeReply& reply)
    {
        if (manager == nullptr)
            return reply (notAvailableReply (code));
        handler (payload, *manager, reply);
    });
}

int trackCount (SequencerStateManager& stateManager) { return stateManager.getSequencer().getNumTracks(); }

juce::String validateTrack (int trackIndex, SequencerStateManager& stateManager)
{
    return PayloadValidators::validateTrackIndex (trackIndex, trackCount (stateManager));
}
} // namespace ActionFamilies
