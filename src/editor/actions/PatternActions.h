#pragma once

#include "BridgeReply.h"

class RI909Processor;
class SequencerStateManager;

/** The page's pattern actions: switch the current pattern of the bank's
    eight, copy one pattern onto another as one undo step, clear a pattern.

    Indexes count from 0 here and from 1 in the replies; an index outside
    0..7 is refused with "ERROR: " and changes nothing. Every handler replies
    once, at once, with text.

    Message thread, called by the dispatcher; stateless.
*/
namespace PatternActions
{
void handleSetCurrentPattern (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleCopyPattern (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleClearPatternData (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
} // namespace PatternActions
