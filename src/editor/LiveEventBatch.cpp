/*
 * Collects live events in order of arrival until take() moves them all out, skipping a playhead
 * that repeats the last one added. That playhead is remembered on adding, before the page has it,
 * so wasSent (false) must follow a failed delivery.
 */
#include "LiveEventBatch.h"

#include "PageEvents.h"

bool LiveEventBatch::holds (const juce::Identifier& eventId)
{
    static const juce::Identifier ids[] = { PageEvents::currentStepChanged,    PageEvents::trackTriggered,
                                            PageEvents::rmsMeterUpdate,        PageEvents::compressorMeterUpdate,
                                            PageEvents::lfoPositionUpdate,     PageEvents::wtPositionUpdate };
    return std::find (std::begin (ids), std::end (ids), eventId) != std::end (ids);
}

void LiveEventBatch::add (const juce::Identifier& eventId, const juce::var& payload)
{
    if (eventId == PageEvents::currentStepChanged)
    {
        // juce::var compares objects by identity, so equal payloads built separately are matched
        // by their JSON text.
        auto text = juce::JSON::toString (payload, true);
        if (text == lastPlayhead)
            return;
        lastPlayhead = std::move (text);
    }
    events.emplace_back (eventId, payload);
}

std::vector<LiveEventBatch::Event> LiveEventBatch::take()
{
    return std::exchange (events, {});
}

void LiveEventBatch::wasSent (bool sent)
{
    if (! sent)
        lastPlayhead.clear();
}
