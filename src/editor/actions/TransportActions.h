#pragma once

#include "BridgeReply.h"

class RI909Processor;
class SequencerStateManager;

/** The page's transport, tempo, master-volume and audition actions.

    Start and stop are refused in a plug-in host, whose transport rules;
    tempo and volume outside their ranges are refused with "ERROR: " and
    change nothing. Triggers check nothing: the sequencer ignores a track it
    cannot play. Every handler replies once, at once, with text.

    Message thread, called by the dispatcher; stateless.
*/
namespace TransportActions
{
void handlePlay (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleStop (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetRecording (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetTempo (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetMasterVolume (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleTriggerTrack (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handlePreviewStep (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
} // namespace TransportActions
