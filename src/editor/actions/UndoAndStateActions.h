#pragma once

#include "BridgeReply.h"

class RI909Processor;
class SequencerStateManager;

/** The page's actions that go straight to the state manager: clearing, the
    whole-song randomisers, undo and redo with their queries, parameter-change
    groups, the page's own undo records, the two state reads and what undo
    and redo would do.

    The undo codes and the ranged randomise answer through the state layer's
    page handlers (PageUndoActions, randomizeParameters), which say when
    nothing was undone or nothing can be randomised. Requests that run later
    (clear all triggers, the ranged randomise) queue in the order made and
    are answered at once.

    Message thread, called by the dispatcher; stateless.
*/
namespace UndoAndStateActions
{
inline constexpr int getSequencerStateCode = 60;
/** GET_UNDO_HISTORY: whether undo and redo can, and the names of their edits. */
inline constexpr int getUndoHistoryCode = 234;

/** GET_SEQUENCER_STATE: the full state object the page receives as "sequencerUpdate". */
void handleGetSequencerState (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
} // namespace UndoAndStateActions
