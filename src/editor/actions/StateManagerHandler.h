#pragma once

#include "ActionFamilies.h"

/** The shape of the handlers that work on the song through the state
    manager: (payload, state manager, reply). */
using StateManagerHandler = void (*) (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);

namespace ActionFamilies
{
/** Registers the handler for the code with the context's state manager; an
    editor without one answers the code as not available. Message thread. */
void setStateManagerHandler (ActionDispatcher& dispatcher, const ActionHandlerContext& context, int code,
                             StateManagerHandler handler);

/** The tracks the song has now, the master included. */
int trackCount (SequencerStateManager& stateManager);
/** validateTrackIndex against trackCount. */
juce::String validateTrack (int trackIndex, SequencerStateManager& stateManager);
} // namespace ActionFamilies
