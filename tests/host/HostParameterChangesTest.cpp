#include "host/HostParameterChanges.h"
#include "shell/ProcessorFixture.h"

#include <vector>

namespace
{
std::vector<int> takeAll (HostParameterChanges& changes, const std::vector<int>& refuse = {})
{
    std::vector<int> taken;
    changes.takeMarked ([&] (int entry)
    {
        taken.push_back (entry);
        return std::find (refuse.begin(), refuse.end(), entry) == refuse.end();
    });
    return taken;
}

std::vector<int> range (int first, int end)
{
    std::vector<int> entries;
    for (int e = first; e < end; ++e)
        entries.push_back (e);
    return entries;
}
} // namespace

// Sizes either side of a 64-entry word: every entry is offered once after
// prepare, none past the end, then nothing until something is set.
TEST (HostParameterChanges, OffersEveryEntryOnceAfterPrepareAndNoneBeyond)
{
    for (const int size : { 1, 63, 64, 65, 130 })
    {
        HostParameterChanges changes;
        changes.prepare (size);
        EXPECT_EQ (takeAll (changes), range (0, size)) << size;
        EXPECT_TRUE (takeAll (changes).empty()) << size;

        changes.markRange (size - 1, size + 5);
        EXPECT_EQ (takeAll (changes), std::vector<int> { size - 1 }) << size;
    }
}

// An entry its taker refuses is offered again in the next block, alone.
TEST (HostParameterChanges, ARefusedEntryStaysMarked)
{
    HostParameterChanges changes;
    changes.prepare (100);
    takeAll (changes, { 3, 70 });
    EXPECT_EQ (takeAll (changes, { 70 }), (std::vector<int> { 3, 70 }));
    EXPECT_EQ (takeAll (changes), std::vector<int> { 70 });
    EXPECT_TRUE (takeAll (changes).empty());
}

// Only the watched parameters that the host sets are offered, as the
// entries they were watched as.
TEST_F (ProcessorTest, HostParameterChangesOffersOnlyTheWatchedParametersThatWereSet)
{
    auto& state = processor->getParameterState();
    auto* first = state.getParameter ("lfo0_free_rate");
    auto* second = state.getParameter ("lfo3_phase");
    auto* unwatched = state.getParameter ("lfo5_phase");
    ASSERT_TRUE (first != nullptr && second != nullptr && unwatched != nullptr);

    HostParameterChanges changes;
    changes.prepare (80);
    changes.watch (first, 7);
    changes.watch (second, 75);
    takeAll (changes);

    struct Case
    {
        std::vector<juce::AudioProcessorParameter*> set;
        std::vector<int> offered;
    };
    const Case cases[] = {
        { {}, {} },
        { { first }, { 7 } },
        { { second, first }, { 7, 75 } },
        { { unwatched }, {} },
        { { second, second }, { 75 } },
    };
    float value = 0.1f;
    for (const auto& c : cases)
    {
        for (auto* p : c.set)
            p->setValueNotifyingHost (value += 0.05f);
        EXPECT_EQ (takeAll (changes), c.offered) << c.set.size();
    }
}
