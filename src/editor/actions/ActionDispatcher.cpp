/*
 * Takes one call from the page through a fixed row of gates (code, payload depth, running bounce)
 * and then to the handler stored for its code. Each gate that fails answers with an error text and
 * ends the call. Around the handler sit two follow-ups: song edits get a wrapped reply that
 * reports the change, and some track settings send a metadata event afterwards. Exceptions from
 * any of this become an error reply or a log line.
 */
#include "ActionDispatcher.h"

#include "ActionCodes.h"
#include "BounceActionHandler.h"
#include "PayloadFields.h"

namespace
{
/** Whether the value nests deeper than the limit, looking no deeper than that. */
bool nestsDeeperThan (const juce::var& value, int limit)
{
    // Containers use up one level each. With limit 1, [5] passes, but in [[5]] the number is
    // reached at -1 and counts as too deep.
    if (limit < 0)
        return true;
    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
            if (nestsDeeperThan (element, limit - 1))
                return true;
    }
    else if (auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            if (nestsDeeperThan (property.value, limit - 1))
                return true;
    }
    return false;
}

/** A handler's refusal: "ERROR: …" or "Error: …", or {"success": false, …}. */
bool isRefusal (const juce::var& reply)
{
    if (reply.isString())
        return reply.toString().startsWithIgnoreCase ("error");
    // An object without a "success" property counts as accepted, as does a void reply.
    if (auto* object = reply.getDynamicObject())
        return object->hasProperty ("success") && ! (bool) object->getProperty ("success");
    return false;
}
} // namespace

void ActionDispatcher::setHandler (int code, Handler handler)
{
    jassert (ActionCodes::find (code).has_value());
    // The assertion above stops debug builds only; in release a handler for an unnamed code is
    // silently dropped.
    if (ActionCodes::find (code).has_value())
        handlers[code] = std::move (handler);
}

void ActionDispatcher::dispatch (const juce::Array<juce::var>& arguments, Completion completion)
{
    // The completion crosses back into the web view; nothing it or a
    // handler throws may reach the host.
    const auto reply = BridgeReplies::wrapCompletion (std::move (completion));

    try
    {
        // The inner block turns a handler's exception into an error reply; the outer one catches a
        // failure of that reply itself.
        try
        {
            dispatchGuarded (arguments, reply);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Error in dispatch function: " + juce::String (e.what()));
            reply ("Error: " + juce::String (e.what()));
        }
        catch (...)
        {
            juce::Logger::writeToLog ("Unknown error in dispatch function");
            reply ("Error: Unknown error occurred");
        }
    }
    catch (...)
    {
        juce::Logger::writeToLog ("The reply of a native function call failed");
    }
}

void ActionDispatcher::dispatchGuarded (const juce::Array<juce::var>& arguments, const BridgeReply& reply)
{
    if (arguments.isEmpty())
        return reply ("Error: Action type required");

    const int code = PayloadFields::coerceToInt (arguments.getReference (0));
    if (! ActionCodes::isValid (code))
        return reply ("Error: Invalid action type " + juce::String (code));

    // A missing second argument becomes a void value. The payload dies with this call, so a
    // handler that answers later must copy what it needs.
    const auto payload = arguments.size() >= 2 ? arguments.getReference (1) : juce::var();
    if (nestsDeeperThan (payload, maxPayloadDepth))
        return reply ("Error: Payload nested too deeply");

    if (host.isBounceRunning() && ! BounceActionHandler::isAllowedDuringBounce (code))
        return reply ("Error: Audio bounce in progress");

    // Comes before the handler lookup, so a valid code without a handler still marks the page as
    // connected.
    host.markPageConnected();

    const auto handler = handlers.find (code);
    if (handler == handlers.end())
        return reply ("Error: Unsupported action type " + juce::String (code));

    const bool sendsMetadata = ActionCodes::contains (ActionCodes::sendTrackMetadata, code);
    const int trackIndex = sendsMetadata ? PayloadFields::readTrackIndex (payload) : -1;

    // The wrapper holds its own copies of the reply and the listener, so it also works for a late
    // answer. The listener runs first, so the song is marked before the page hears back.
    if (songEdited && ActionCodes::contains (ActionCodes::songEdits, code))
        handler->second (payload, [reply, edited = songEdited] (const juce::var& value)
        {
            if (! isRefusal (value))
                edited();
            reply (value);
        });
    else
        handler->second (payload, reply);

    if (sendsMetadata && trackIndex >= 0)
        host.emitTrackMetadataUpdate (trackIndex);
}
