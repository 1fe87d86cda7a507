#pragma once

#include "BridgeReply.h"

class SequencerStateManager;

/** The page's actions on one track's parameters and effect chain: set a
    parameter, switch parameter locks, read and replace the effect order, and
    read the track as state XML (which the page keeps to undo a removal).

    Each reads "trackIndex" (missing is refused) and its keys, checks them,
    works through the state manager and replies exactly once. The effect
    order is answered as a JSON array of names. Message thread, called by
    the dispatcher.
*/
namespace ParameterActions
{
void handleSetTrackParameter (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleToggleParameterLock (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
/** Keeps the "paramIds" that are non-empty texts, in order; none is refused. */
void handleSetParameterLocks (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
/** The master track has no amplifier, so its order never names one. */
void handleGetTrackEffectOrder (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
/** Every element of "order" as text, unfiltered; a missing order empties the chain. */
void handleSetTrackEffectOrder (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
} // namespace ParameterActions
