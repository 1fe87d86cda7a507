#pragma once

#include "webview/WebBrowserComponent.h"

#include <vector>

/** The live values that move while a song plays (the playhead, the tracks'
    triggers, the meters, the LFOs' and wavetables' positions), gathered
    between two editor ticks to reach the page as one script: every script
    costs the web child and the web engine a message and a run of their own,
    and the engine reports a step, then its triggers, then the meters, each
    apart.

    A playhead equal to the last one the page was sent is dropped: the engine
    reports a step both when it renders it and when the host's clock reaches
    it. One the page did not get (not loaded, not showing) is forgotten, so
    the next report goes out.

    Owned by the editor; message thread.
*/
class LiveEventBatch
{
public:
    using Event = vurn::WebBrowserComponent::Event;

    LiveEventBatch() = default;

    /** Whether the event is one of the live values gathered here. */
    static bool holds (const juce::Identifier& eventId);

    /** Adds a live event after those already gathered. */
    void add (const juce::Identifier& eventId, const juce::var& payload);

    bool isEmpty() const noexcept { return events.empty(); }

    /** The events gathered since the last take, in order; the batch is empty after. */
    std::vector<Event> take();

    /** Told after the events taken were handed to the page, or dropped. */
    void wasSent (bool sent);

private:
    std::vector<Event> events;
    juce::String lastPlayhead;

    JUCE_DECLARE_NON_COPYABLE (LiveEventBatch)
};
