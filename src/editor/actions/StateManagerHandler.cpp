#include "StateManagerHandler.h"

namespace ActionFamilies
{
void setStateManagerHandler (ActionDispatcher& dispatcher, const ActionHandlerContext& context, int code,
                             StateManagerHandler handler)
{
    dispatcher.setHandler (code, [manager = context.stateManager, code, handler] (const juce::var& payload, const BridgeReply& reply)
    {
        if (manager == nullptr)
            return reply (notAvailableReply (code));
        handler (payload, *manager, reply);
    });
}
} // namespace ActionFamilies
