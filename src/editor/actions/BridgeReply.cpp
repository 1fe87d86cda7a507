/*
 * Sends action replies to the page, plain or as errors, and wraps a call's completion so that it
 * runs at most once.
 */
#include "BridgeReply.h"

#include "../PageObject.h"

#include <memory>

namespace BridgeReplies
{
BridgeReply wrapCompletion (std::function<void (juce::var)> completion)
{
    struct Once
    {
        std::function<void (juce::var)> completion;
        bool answered = false;
    };

    // Copying a std::function copies its lambda, so the flag sits in a shared object; otherwise
    // two copies of the reply could each answer.
    auto once = std::make_shared<Once> (Once { std::move (completion) });
    return [once] (const juce::var& value)
    {
        if (once->answered)
            return;
        // Set before the call, so a completion that throws or replies again still counts as
        // answered.
        once->answered = true;
        invokeCompletion (once->completion, value);
    };
}

void replyError (const BridgeReply& reply, const juce::String& message)
{
    invokeReply (reply, "ERROR: " + message);
}

void replyFailure (const BridgeReply& reply, const juce::String& message)
{
    invokeReply (reply, PageObject::make ({ { "success", false }, { "error", message } }));
}

void invokeReply (const BridgeReply& reply, const juce::var& value) { reply (value); }

void invokeCompletion (const std::function<void (juce::var)>& completion, const juce::var& value) { completion (value); }

BridgeReply copyReplyCallback (const BridgeReply& reply) { return reply; }
} // namespace BridgeReplies
