#pragma once

#include "BridgeReply.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

/** The body of the page's native function "D": checks the action code,
    refuses what may not run during an offline bounce, marks the page as
    connected and hands the call to the code's handler, answering each call
    exactly once, whatever the payload or the handler does.

    The editor owns it beside its web view and fills it through the family
    registrations of ActionFamilies.h. Message thread only, one call at a
    time; a handler may keep its reply and answer later.
*/
class ActionDispatcher
{
public:
    /** What the dispatcher needs of the editor. */
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual bool isBounceRunning() const = 0;
        /** A call passed the bounce gate. */
        virtual void markPageConnected() = 0;
        /** Sends "trackMetadataUpdate" for the track. */
        virtual void emitTrackMetadataUpdate (int trackIndex) = 0;
    };

    /** handler (payload, reply): replies once, now or later. */
    using Handler = std::function<void (const juce::var& payload, const BridgeReply& reply)>;
    using Completion = std::function<void (juce::var)>;

    /** Payloads nested deeper than this are refused before any handler sees them. */
    static constexpr int maxPayloadDepth = 64;

    explicit ActionDispatcher (Host& editorSide) : host (editorSide) {}

    /** Replaces the code's handler. Only valid named codes take one. */
    void setHandler (int code, Handler handler);
    bool hasHandler (int code) const { return handlers.count (code) != 0; }

    /** Called after an action that edits the song (ActionCodes::songEdits)
        answers without a refusal, so that the song counts as changed. */
    void setSongEditListener (std::function<void()> listener) { songEdited = std::move (listener); }

    /** Runs one call of "D": arguments (code, payload) and the completion
        that carries the reply to the page. Never throws. */
    void dispatch (const juce::Array<juce::var>& arguments, Completion completion);

private:
    void dispatchGuarded (const juce::Array<juce::var>& arguments, const BridgeReply& reply);

    Host& host;
    std::map<int, Handler> handlers;
    std::function<void()> songEdited;

    JUCE_DECLARE_NON_COPYABLE (ActionDispatcher)
};
