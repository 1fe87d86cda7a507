/*
 * Checks which events a batch takes and what it hands over. Events go in with add(), come out in
 * order with take(), and wasSent() then tells the batch whether they reached the page, which
 * decides if an equal playhead may be left out next time.
 */
#include "editor/LiveEventBatch.h"

#include "editor/PageEvents.h"

#include <gtest/gtest.h>

namespace
{
juce::var playhead (int step)
{
    return juce::JSON::parse (R"({"step": )" + juce::String (step) + R"(, "trackStepPositions": [0, )" + juce::String (step) + "]}");
}

// One line of text for a whole batch; the playhead's step is appended, so that a wrong step fails
// as clearly as a wrong order.
juce::String names (const std::vector<LiveEventBatch::Event>& events)
{
    juce::StringArray list;
    for (const auto& [id, payload] : events)
        list.add (id.toString() + (id == PageEvents::currentStepChanged ? " " + payload["step"].toString() : juce::String()));
    return list.joinIntoString (", ");
}
} // namespace

TEST (LiveEventBatch, HoldsTheValuesThatMoveWhileASongPlaysOnly)
{
    for (const auto* id : { &PageEvents::currentStepChanged, &PageEvents::trackTriggered, &PageEvents::rmsMeterUpdate,
                            &PageEvents::compressorMeterUpdate, &PageEvents::lfoPositionUpdate, &PageEvents::wtPositionUpdate })
        EXPECT_TRUE (LiveEventBatch::holds (*id)) << id->toString();

    for (const auto* id : { &PageEvents::sequencerUpdate, &PageEvents::parameterChanged, &PageEvents::stepToggled,
                            &PageEvents::trackMetadataUpdate, &PageEvents::undoHistoryChanged })
        EXPECT_FALSE (LiveEventBatch::holds (*id)) << id->toString();
}

TEST (LiveEventBatch, GivesTheEventsInOrderOnceAndAPlayheadThePageHasNotAgain)
{
    LiveEventBatch batch;
    EXPECT_TRUE (batch.isEmpty());

    // The engine reports step 5 as it renders it and again as the host's clock reaches it.
    batch.add (PageEvents::currentStepChanged, playhead (5));
    batch.add (PageEvents::rmsMeterUpdate, juce::var (1));
    // Equal to the playhead already waiting, though a meter came between, so it is left out.
    batch.add (PageEvents::currentStepChanged, playhead (5));
    batch.add (PageEvents::trackTriggered, juce::var (2));
    // Two equal triggers are two hits: only the playhead is thinned out.
    batch.add (PageEvents::trackTriggered, juce::var (2));
    EXPECT_EQ (names (batch.take()), "currentStepChanged 5, rmsMeterUpdate, trackTriggered, trackTriggered");
    EXPECT_TRUE (batch.isEmpty());
    batch.wasSent (true);

    // Sent at the last tick: the page has it.
    batch.add (PageEvents::currentStepChanged, playhead (5));
    // The page has 5, so the 5 above is left out; 6 differs from it, and the 5 below differs from
    // 6, so both stay.
    batch.add (PageEvents::currentStepChanged, playhead (6));
    batch.add (PageEvents::currentStepChanged, playhead (5));
    EXPECT_EQ (names (batch.take()), "currentStepChanged 6, currentStepChanged 5");

    // Dropped (the page was loading, or hidden): the same step goes again.
    batch.wasSent (false);
    batch.add (PageEvents::currentStepChanged, playhead (5));
    EXPECT_EQ (names (batch.take()), "currentStepChanged 5");
}
