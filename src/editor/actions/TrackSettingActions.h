#pragma once

#include "BridgeReply.h"

class SequencerStateManager;

/** The page's track setting actions: length, step position, clock divider,
    swing, humanize, choke group, playback mode and MIDI output of one track.

    Each reads "trackIndex" (missing is refused) and its value, checks them,
    hands the value to the state manager's setter, where the sequencer clamps
    it, and replies with the value as requested; the dispatcher's
    "trackMetadataUpdate" that follows carries the value the track kept.
    Message thread, called by the dispatcher.
*/
namespace TrackSettingActions
{
void handleSetTrackLength (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackStepPosition (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackClockDivider (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackSwing (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackHumanize (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackChokeGroup (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetTrackPlaybackMode (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
/** An empty "identifier" means the default routing, answered as "Default". */
void handleSetTrackMidiOutput (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
} // namespace TrackSettingActions
