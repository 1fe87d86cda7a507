#pragma once

#include "BridgeReply.h"

class SequencerStateManager;

/** The page's step actions: triggers and step automation values of one
    track, edited at once, filed as requests that run later as one undo step
    each, randomised, or applied many at a time as one undo step.

    Each handler reads its payload with the typed readers (a missing
    "trackIndex" is refused, never read as the master track), checks it and
    replies exactly once; a refusal ("ERROR: " and the message) changes
    nothing. Message thread, called by the dispatcher.
*/
namespace StepActions
{
void handleSetStep (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleSetStepParameter (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleClearStepParameter (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleClearTrackParameterAutomation (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleClearAllStepAutomationsForTrack (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleRandomizePatternForTrack (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
void handleRandomizeStepParametersForTrackParameter (const juce::var& payload, SequencerStateManager& stateManager,
                                                     const BridgeReply& reply);

/** Trigger and step-value changes of one track; every record it makes lands
    in one undo transaction, which "beginUndoTransaction" false joins to the
    open one. Steps outside the pattern and elements that are no objects are
    skipped without a message. */
void applyBatchStepChanges (const juce::var& payload, SequencerStateManager& stateManager, const BridgeReply& reply);
} // namespace StepActions
