#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class SequencerStateManager;

/** The page's undo actions: the handlers that put records into the undo
    history (RECORD_MINIMAL_UNDO, RECORD_UNDO_STATE, BEGIN_PARAMETER_CHANGE)
    and the replies of the undo queries the dispatcher runs itself.

    Each reads its payload with the typed readers (a missing value or one of
    another kind gives the default), checks it, delegates to the state manager
    and replies exactly once: the success text, or "ERROR: " and the message,
    in which case nothing was recorded. Message thread, called by the editor's
    dispatcher.
*/
namespace PageUndoActions
{
using Reply = std::function<void (const juce::var&)>;

/** The most elements read from any array of a payload. */
inline constexpr int maxPayloadElements = 4096;

/** RECORD_MINIMAL_UNDO: "type" names the kind of change, its keys carry the values. */
void recordMinimalUndo (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply);
/** RECORD_UNDO_STATE: "description", "beforeState" and "afterState" (XML of two songs). */
void recordUndoState (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply);
/** BEGIN_PARAMETER_CHANGE: "name" of the group (default "Parameter Change"). */
void beginParameterChange (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply);

/** UNDO and REDO: say when there was nothing to take back or make again. */
void undo (SequencerStateManager& stateManager, const Reply& reply);
void redo (SequencerStateManager& stateManager, const Reply& reply);
void canUndo (SequencerStateManager& stateManager, const Reply& reply);
void canRedo (SequencerStateManager& stateManager, const Reply& reply);
/** COMMIT_PARAMETER_CHANGE. */
void commitParameterChange (SequencerStateManager& stateManager, const Reply& reply);
/** GET_UNDO_STATE: the undo snapshot as XML text. */
void getUndoState (SequencerStateManager& stateManager, const Reply& reply);
/** GET_TRACK_STATE_XML: "trackIndex" must name an existing track. */
void getTrackStateXml (const juce::var& payload, SequencerStateManager& stateManager, const Reply& reply);
} // namespace PageUndoActions
