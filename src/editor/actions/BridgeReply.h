#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The reply function every action handler gets: call it once with the
    value the page receives as the call's result. Copies may outlive the
    call; the reply goes out when a copy is called. */
using BridgeReply = std::function<void (const juce::var&)>;

/** The ways a handler or the dispatcher answers a call. Message thread. */
namespace BridgeReplies
{
/** A reply that owns a copy of the completion and delivers only its first
    value, so a handler that replies twice, or throws after replying, cannot
    answer the page's call a second time. */
BridgeReply wrapCompletion (std::function<void (juce::var)> completion);

/** "ERROR: " and the message: a handler's refusal. */
void replyError (const BridgeReply& reply, const juce::String& message);
/** {"success": false, "error": message}. */
void replyFailure (const BridgeReply& reply, const juce::String& message);

/** Calls the function; an empty one throws std::bad_function_call. */
void invokeReply (const BridgeReply& reply, const juce::var& value);
void invokeCompletion (const std::function<void (juce::var)>& completion, const juce::var& value);
BridgeReply copyReplyCallback (const BridgeReply& reply);
} // namespace BridgeReplies
