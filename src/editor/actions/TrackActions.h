#pragma once

#include "BridgeReply.h"

class RI909Processor;
class SequencerStateManager;

/** The page's track actions: add a track with a voice, remove, duplicate,
    reorder, switch a voice, rename, lock, select, reset the master track and
    start a new empty song.

    Each handler reads its payload with the typed readers, refuses what it
    cannot do with "ERROR: " and a message (a missing "trackIndex" is refused,
    never read as the master track), makes the change through the state
    manager and replies exactly once. Voice changes run inside the output fade
    that the sequencer itself puts around its locked edit. No handler records
    an undo step; the page records its own around them.

    Message thread, called by the dispatcher; stateless.
*/
namespace TrackActions
{
void handleAddMachine (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleRemoveTrack (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSwitchTrackVoice (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleDuplicateTrack (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleToggleTrackLock (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetTrackName (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleReorderTracks (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleResetMasterTrackToDefaults (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleNewState (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetSelectedTrackIndex (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
} // namespace TrackActions
