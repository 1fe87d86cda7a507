#pragma once

#include "ActionFamilies.h"

class RI909Processor;
class SequencerStateManager;

namespace ActionFamilies
{
/** Registers a handler of the form handler (payload, state manager, processor,
    reply). In a partial editor without either object the code answers that it
    is not available, so a handler never sees a null service. Message thread. */
template <typename Handler>
void setServiceHandler (ActionDispatcher& dispatcher, int code, const ActionHandlerContext& context, Handler handler)
{
    dispatcher.setHandler (code, [code, stateManager = context.stateManager, processor = context.processor,
                                  handler = std::move (handler)] (const juce::var& payload, const BridgeReply& reply)
    {
        if (stateManager == nullptr || processor == nullptr)
            return reply (notAvailableReply (code));
        handler (payload, *stateManager, *processor, reply);
    });
}
} // namespace ActionFamilies
