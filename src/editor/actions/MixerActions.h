#pragma once

#include "BridgeReply.h"

class SequencerStateManager;

/** The page's mixer actions: a track's volume, mute and solo. Each reads
    "trackIndex" (missing is refused) and its value, checks them, calls the
    state manager's setter, which brings the host parameter, the engine and
    the page's snapshot to the same value, and replies once. The master
    track's volume keeps its own range, 0 to 1, as everywhere else.
    Message thread, called by the dispatcher.
*/
namespace MixerActions
{
void handleSetTrackVolume (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackMute (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackSolo (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
} // namespace MixerActions
