/*
 * Checks that a track's parameter is looked up by its exact id, and that resetting a parameter
 * entry empties its texts and gives it a range. The lookup test builds its entries with the same
 * reset.
 */
#include "sequencer/UiSnapshotRecords.h"

#include <gtest/gtest.h>

TEST (UiSnapshotRecords, FindsTheFirstEntryWithTheIdOrSaysThereIsNone)
{
    vurn::UITrack track;
    // The name holds the list size before the push, so the two filter_frequency entries are #0 and
    // #2 and the name shows which one was found.
    for (const auto* id : { "filter_frequency", "voice_kick_decay", "filter_frequency" })
    {
        vurn::UIParameter entry;
        initUiParameterRecord (entry, 10.0f, 0.0f);
        entry.id = id;
        entry.name = "#" + juce::String (track.parameters.size());
        track.parameters.push_back (entry);
    }

    // The id voice_kick only begins a listed id and must not match; a miss still yields an entry,
    // with an empty name.
    struct Row { const char* id; bool found; const char* name; };
    const Row rows[] = { { "filter_frequency", true, "#0" }, { "voice_kick_decay", true, "#1" },
                         { "voice_kick", false, "" }, { "", false, "" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto [entry, found] = findUiTrackParameter (track, row.id);
        EXPECT_EQ (found, row.found);
        EXPECT_EQ (entry.name, juce::String (row.name));
    }
}

TEST (UiSnapshotRecords, AFreshEntryIsEmptyWithALinearValueOverItsRange)
{
    vurn::UIParameter entry;
    entry.id = "old";
    entry.unit = "ms";
    // The upper bound is passed first, then the lower.
    initUiParameterRecord (entry, 200.0f, -100.0f);

    EXPECT_TRUE (entry.id.isEmpty());
    EXPECT_TRUE (entry.name.isEmpty());
    EXPECT_TRUE (entry.category.isEmpty());
    EXPECT_TRUE (entry.unit.isEmpty());
    EXPECT_EQ (entry.minValue, -100.0f);
    EXPECT_EQ (entry.maxValue, 200.0f);

    // Linear over the range: a base in the middle reads back unchanged, and
    // values outside it are clamped to its ends.
    for (const auto& [base, expected] : { std::pair { 50.0f, 50.0f }, std::pair { 500.0f, 200.0f }, std::pair { -400.0f, -100.0f } })
    {
        entry.value.setInput (vurn::ModulatedParameter::baseSlot, base);
        EXPECT_FLOAT_EQ (entry.value.getValue(), expected) << base;
    }
}
