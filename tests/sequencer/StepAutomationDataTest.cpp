/*
 * Checks the per-step automation rows and the holder that hands immutable snapshots of them to
 * readers. Tests put a snapshot in place through publish, edit or exchange, read it back as a
 * shared pointer, and compare both its contents and its address. The lifetime tests turn on who
 * still holds a reference: a replaced snapshot stays with the holder until no reader has it. The
 * last two tests cover reading without allocation and a reader thread running beside a writer.
 */
#include "sequencer/StepAutomationData.h"
#include "sequencer/StepAutomationHolder.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vurn::StepAutomationData;

namespace
{
std::shared_ptr<const StepAutomationData> withRow (const juce::String& id, int step, float value)
{
    // The rows are filled while the object is still mutable; returning it as a pointer to const
    // means that callers can only read it.
    auto data = std::make_shared<StepAutomationData>();
    data->flags[id][(size_t) step] = true;
    data->values[id][(size_t) step] = value;
    return data;
}
} // namespace

TEST (StepAutomationData, FindHelpersAnswerOnlyForRowsThatExist)
{
    StepAutomationData data;
    data.flags["filter_frequency"][3] = true;
    data.values["filter_frequency"][3] = 800.0f;
    data.values["delay_mix"][0] = 0.5f; // a value row without flags

    struct Row { const char* id; bool hasFlags; bool hasValues; };
    // "filter_frequenc" is one letter short of an existing id, so a lookup that accepted a prefix
    // would fail here.
    const Row rows[] = { { "filter_frequency", true, true }, { "delay_mix", false, true },
                         { "filter_frequenc", false, false }, { "", false, false } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        const auto* flags = vurn::findStepAutomationFlags (data, r.id);
        // The row is looked up through a const reference here and on the mutable object below;
        // equal addresses show that both calls reach the stored row and not a copy.
        const auto* values = vurn::findStepAutomationValueRow (std::as_const (data), r.id);
        EXPECT_EQ (flags != nullptr, r.hasFlags);
        EXPECT_EQ (values != nullptr, r.hasValues);
        EXPECT_EQ (vurn::findStepAutomationValueRow (data, r.id), values);
    }

    EXPECT_TRUE ((*vurn::findStepAutomationFlags (data, "filter_frequency"))[3]);
    EXPECT_FLOAT_EQ ((*vurn::findStepAutomationValueRow (data, "filter_frequency"))[3], 800.0f);
}

TEST (StepAutomationData, IndexingCreatesClearedRowsAndKeepsByteOrder)
{
    StepAutomationData data;
    // Indexing an absent id inserts its row, whose 64 steps must start as false and 0.0f with no
    // explicit clearing.
    const auto& flags = data.flags["reverb_mix"];
    const auto& values = data.values["reverb_mix"];

    for (int s = 0; s < StepAutomationData::numSteps; ++s)
    {
        EXPECT_FALSE (flags[(size_t) s]);
        EXPECT_EQ (values[(size_t) s], 0.0f);
    }

    // Ids sort by byte value: "B" is 0x42, "a" 0x61 and "b" 0x62, so "B" comes first. An order
    // that ignored case would put "a_" in front.
    data.flags["b"];
    data.flags["B"];
    data.flags["a_"];
    juce::StringArray order;
    for (const auto& [id, row] : data.flags)
        order.add (id);
    EXPECT_EQ (order, juce::StringArray ({ "B", "a_", "b", "reverb_mix" }));
}

//==============================================================================
TEST (StepAutomationHolder, StartsWithTheSharedEmptySnapshot)
{
    StepAutomationHolder holder;
    const auto snapshot = holder.read();
    ASSERT_NE (snapshot, nullptr);
    EXPECT_TRUE (snapshot->flags.empty());
    EXPECT_TRUE (snapshot->values.empty());
    EXPECT_EQ (snapshot, StepAutomationData::empty());
}

TEST (StepAutomationHolder, AReaderKeepsItsSnapshotAcrossAnEdit)
{
    StepAutomationHolder holder;
    holder.publish (withRow ("delay_mix", 2, 0.75f));
    const auto before = holder.read();

    // The edit changes a row that the earlier snapshot has and adds one that it lacks, so writing
    // in place would show up in both checks on it.
    holder.edit ([] (StepAutomationData& d) { d.values["delay_mix"][2] = 0.1f; d.flags["eq_gain"][5] = true; });

    EXPECT_FLOAT_EQ (before->values.at ("delay_mix")[2], 0.75f);
    EXPECT_EQ (before->flags.count ("eq_gain"), 0u);

    const auto after = holder.read();
    EXPECT_NE (after, before);
    EXPECT_FLOAT_EQ (after->values.at ("delay_mix")[2], 0.1f);
    EXPECT_TRUE (after->flags.at ("eq_gain")[5]);
    EXPECT_TRUE (after->flags.at ("delay_mix")[2]) << "the copy carries every row";
}

TEST (StepAutomationHolder, ReplacedSnapshotsAreFreedByTheWriterOnceUnread)
{
    StepAutomationHolder holder;
    holder.publish (withRow ("delay_mix", 0, 1.0f));
    // A weak pointer watches the snapshot without keeping it alive; the temporary from read() is
    // gone at the end of this statement.
    std::weak_ptr<const StepAutomationData> first = holder.read();

    auto reader = holder.read();
    holder.publish (withRow ("delay_mix", 1, 2.0f));
    EXPECT_EQ (holder.getNumRetired(), 1u);

    // From here the holder's retired list has the only reference, so the memory is released on the
    // thread that calls collectRetired.
    reader.reset(); // the reader lets go: not the last reference
    EXPECT_FALSE (first.expired()) << "a reader never frees the snapshot";

    holder.collectRetired();
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (holder.getNumRetired(), 0u);

    holder.publish (nullptr);
    EXPECT_EQ (holder.read(), StepAutomationData::empty());
    // The count of 0 covers the snapshot with step 1 as well: it was replaced with no
    // collectRetired call since, so publishing must also drop retired snapshots that nobody reads.
    holder.publish (withRow ("x", 0, 0.0f));
    EXPECT_EQ (holder.getNumRetired(), 0u) << "the shared empty snapshot is never retired";
}

TEST (StepAutomationHolder, ExchangeHandsBackTheOldSnapshotAndIgnoresNull)
{
    StepAutomationHolder holder;
    const auto stored = withRow ("eq_gain", 7, -3.0f);

    // The replaced snapshot goes to the caller instead of the retired list, which is why the count
    // is still 0 at the end.
    const auto old = holder.exchange (stored);
    EXPECT_EQ (old, StepAutomationData::empty());
    EXPECT_EQ (holder.read(), stored);

    // A null leaves the stored snapshot in place, whereas publish (nullptr) installs the shared
    // empty one.
    EXPECT_EQ (holder.exchange (nullptr), nullptr);
    EXPECT_EQ (holder.read(), stored);
    EXPECT_EQ (holder.getNumRetired(), 0u);
}

TEST (StepAutomationHolder, ReadingAllocatesNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    StepAutomationHolder holder;
    holder.publish (withRow ("delay_mix", 4, 0.5f));
    // Building a string from a literal allocates, so it has to happen before the guard starts
    // counting.
    const juce::String id ("delay_mix");
    float sum = 0.0f;

    const quaro::test::ScopedRealtimeThread rt;
    for (int i = 0; i < 100; ++i)
        sum += (*vurn::findStepAutomationValueRow (*holder.read(), id))[4];

    EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
    EXPECT_FLOAT_EQ (sum, 50.0f);
}

TEST (StepAutomationHolder, ConcurrentReadersSeeWholeSnapshots)
{
    // Every published snapshot holds one value g in all 64 steps of its row;
    // a reader that ever saw two different values in one snapshot saw a
    // half-made one.
    StepAutomationHolder holder;
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, reads { 0 };

    std::thread reader ([&]
    {
        while (! done.load())
        {
            // Holding the pointer in a local keeps the snapshot, and so the row below, alive while
            // the writer replaces it.
            const auto s = holder.read();
            const auto* row = vurn::findStepAutomationValueRow (*s, "delay_mix");
            // The holder starts with the empty snapshot, so the row is missing until the first
            // edit lands.
            if (row != nullptr)
                for (auto v : *row)
                    if (v != (*row)[0])
                        torn.fetch_add (1);
            reads.fetch_add (1);
        }
    });

    for (int g = 1; g <= 2000; ++g)
        holder.edit ([g] (StepAutomationData& d) { d.values["delay_mix"].fill ((float) g); });

    // Let the reader finish at least one read of the final state.
    const auto target = reads.load() + 1;
    // Two more reads must finish. With 10 reads counted, the target is 11 and the loop ends at 12:
    // read 11 may have begun before the last edit, but read 12 began after it.
    while (reads.load() <= target)
        std::this_thread::yield();
    done.store (true);
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_FLOAT_EQ (holder.read()->values.at ("delay_mix")[63], 2000.0f);
}
