#include "voices/tonal/chord/BufferAllocator.h"
#include "voices/tonal/chord/ChordTable.h"

#include <gtest/gtest.h>

#include <cmath>

using plaits::BufferAllocator;
using plaits::ChordTable;

namespace
{
struct PreparedTable
{
    PreparedTable()
    {
        allocator.init (memory, sizeof (memory));
        table.init (allocator);
        table.reset();
    }

    alignas (16) unsigned char memory[4096] {};
    BufferAllocator allocator;
    ChordTable table;
};

float position (float row)
{
    // The voice's mapping of a chord value onto the engine's range.
    return (row + 0.5f) / (1.02f * 17.0f);
}

float ratio (float semitones)
{
    return std::pow (2.0f, semitones / 12.0f);
}
} // namespace

TEST (ChordTable, TakesItsRatiosFromTheOwnersBuffer)
{
    PreparedTable prepared;
    EXPECT_EQ (prepared.allocator.getFreeBytes(), 4096u - 17u * 4u * sizeof (float));

    // An allocator that is out of room leaves the table silent, not broken.
    unsigned char tiny[16] {};
    BufferAllocator small;
    small.init (tiny, sizeof (tiny));
    ChordTable table;
    table.init (small);
    table.reset();
    float ratios[5], levels[5];
    EXPECT_EQ (table.computeInversion (0.0f, ratios, levels), 0u);

    for (auto level : levels)
        EXPECT_EQ (level, 0.0f);
}

TEST (ChordTable, SettlesOnEveryWholeRowFromEitherDirection)
{
    for (int row = 0; row < ChordTable::numChords; ++row)
    {
        SCOPED_TRACE (row);
        PreparedTable fromBelow, fromAbove;
        fromAbove.table.chooseChord (1.0f);
        EXPECT_EQ (fromBelow.table.chooseChord (position ((float) row)), row);
        EXPECT_EQ (fromAbove.table.chooseChord (position ((float) row)), row);
    }
}

TEST (ChordTable, KeepsTheCurrentRowWithinTheHysteresis)
{
    struct Row
    {
        float from, to;
        int expected;
    };

    // Positions as row values: a move must pass the boundary halfway between
    // two rows by more than 0.075 of a row.
    const Row rows[] {
        { 0.0f, -5.0f, 0 },   { 0.0f, 30.0f, 16 },
        { 2.0f, 2.5f, 2 },    { 2.0f, 2.57f, 2 },   { 2.0f, 2.58f, 3 },
        { 3.0f, 2.5f, 3 },    { 3.0f, 2.43f, 3 },   { 3.0f, 2.42f, 2 },
        { 13.0f, 12.0f, 12 }, { 12.0f, 13.0f, 13 }, { 16.0f, 15.6f, 16 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.from << " -> " << row.to);
        PreparedTable prepared;
        ASSERT_EQ (prepared.table.chooseChord (position (row.from)), (int) row.from);
        EXPECT_EQ (prepared.table.chooseChord (position (row.to)), row.expected);
    }

    PreparedTable ends;
    EXPECT_EQ (ends.table.chooseChord (0.0f), 0);
    EXPECT_EQ (ends.table.chooseChord (1.0f), 16);
}

TEST (ChordTable, HoldsTheNamedIntervals)
{
    struct Row
    {
        int chord;
        float semitones[4];
    };

    const Row rows[] {
        { 0, { 0, 0.01f, 11.99f, 12 } }, { 2, { 0, 3, 7, 12 } },  { 6, { 0, 4, 7, 12 } },
        { 12, { 0, 7, 16, 23 } },        { 14, { 0, 7, 10, 13 } }, { 15, { 0, 3, 6, 10 } },
        { 16, { 0, 3, 6, 9 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chord);
        PreparedTable prepared;
        prepared.table.chooseChord (position ((float) row.chord));
        float ratios[5], levels[5];
        prepared.table.computeInversion (0.0f, ratios, levels);

        // At inversion 0 note k sits on voice k, two octaves down.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (ratios[k], 0.25f * ratio (row.semitones[k]), 2.0e-4f * ratios[k]) << "note " << k;
    }
}

TEST (ChordTable, SpreadsTheChordOverFiveVoicesByInversion)
{
    struct Row
    {
        float inversion;
        float ratio[5];
        float level[5];
        std::uint32_t mask;
    };

    // Minor chord (0, 3, 7, 12): r0..r3. Each row names which note and
    // octave lands on each voice.
    const float r[4] { 1.0f, ratio (3), ratio (7), 2.0f };
    const Row rows[] {
        // Note 0 on voice 0 and, silent, an octave up on voice 4; both hold the root.
        { 0.0f, { r[0] / 4, r[1] / 4, r[2] / 4, r[3] / 4, r[0] / 2 }, { 0.25f, 0.25f, 0.25f, 0.25f, 0.0f }, 0b10001 },
        // Halfway through the first step note 0 crossfades into its upper octave.
        { 0.025f, { r[0] / 4, r[1] / 4, r[2] / 4, r[3] / 4, r[0] / 2 }, { 0.125f, 0.25f, 0.25f, 0.25f, 0.125f }, 0b10001 },
        // One step up: note 0 sits an octave up on voice 4, note 1 starts its crossfade.
        { 0.05f, { r[1] / 2, r[1] / 4, r[2] / 4, r[3] / 4, r[0] / 2 }, { 0.0f, 0.25f, 0.25f, 0.25f, 0.25f }, 0b10000 },
        // Four steps: every note one octave up, the slots rotated by one.
        { 0.2f, { r[1] / 2, r[2] / 2, r[3] / 2, r[0], r[0] / 2 }, { 0.25f, 0.25f, 0.25f, 0.0f, 0.25f }, 0b11000 },
        // The top: every note three octaves above the note, five above its place at 0.
        { 1.0f, { r[0] * 8, r[1] * 8, r[2] * 8, r[3] * 8, r[0] * 16 }, { 0.25f, 0.25f, 0.25f, 0.25f, 0.0f }, 0b10001 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.inversion);
        PreparedTable prepared;
        prepared.table.chooseChord (position (2.0f));
        float ratios[5], levels[5];
        EXPECT_EQ (prepared.table.computeInversion (row.inversion, ratios, levels), row.mask);

        for (int v = 0; v < 5; ++v)
        {
            EXPECT_NEAR (ratios[v], row.ratio[v], 2.0e-4f * row.ratio[v]) << "voice " << v;
            EXPECT_NEAR (levels[v], row.level[v], 1.0e-5f) << "voice " << v;
        }
    }
}
