#include "EffectTestSupport.h"
#include "effects/DelayLineStore.h"
#include "effects/DelayProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <ctime>

#include <sys/resource.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

/** Minor page faults the calling thread has taken so far. */
long threadPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** A delay that repeats at 1.5 s and 1.65 s, the lines reading far from where they write. */
std::unique_ptr<DelayProcessor> makeLongDelay()
{
    auto delay = std::make_unique<DelayProcessor>();
    delay->setSampleRate (rate);
    for (const auto& [id, value] : { std::pair { "delay_sync", 0.0f }, { "delay_time", 1500.0f }, { "delay_mix", 0.5f },
                                     { "delay_feedback", 0.6f }, { "delay_stereoize", 40.0f } })
        delay->setParameter (id, value);
    return delay;
}

/** The calling thread's CPU time, faults handled in the kernel included. */
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

int residentPages (const DelayProcessor& delay)
{
    return delay.getLeftLine().getStore().countResidentPages() + delay.getRightLine().getStore().countResidentPages();
}

int storePages (const DelayProcessor& delay)
{
    return delay.getLeftLine().getStore().getNumPages() + delay.getRightLine().getStore().getNumPages();
}
} // namespace

TEST (DelayLineStore, AMadeAndPreparedDelayHoldsNoPageUntilMadeResident)
{
    auto delay = makeLongDelay();
    EXPECT_EQ (residentPages (*delay), 0);

    // At 48 kHz the lines run over the first 4 s of their stores, all that is made resident.
    delay->makeStoreResident();
    EXPECT_TRUE (delay->isStoreResident());
    EXPECT_EQ (residentPages (*delay), 2 * DelayLineStore::pagesOf (FeedbackDelayLine::bufferSize));

    const auto& store = delay->getLeftLine().getStore();
    for (int i = 0; i < store.size(); ++i)
        ASSERT_EQ (store.data()[i], 0.0f) << i;

    // A higher rate runs over the whole store: it is resident again only once made so.
    delay->setSampleRate (192000.0);
    EXPECT_FALSE (delay->isStoreResident());
    delay->makeStoreResident();
    EXPECT_EQ (residentPages (*delay), storePages (*delay));

    // Back at 48 kHz nothing more is needed.
    delay->setSampleRate (rate);
    EXPECT_TRUE (delay->isStoreResident());
}

TEST (DelayLineStore, MakingItResidentKeepsWhatTheLineWrote)
{
    DelayLineStore store (FeedbackDelayLine::bufferSize);
    // A write into the first page and one into the last, as a line that ran a little leaves them.
    store.data()[3] = 0.25f;
    store.data()[store.size() - 1] = -0.5f;
    store.makeResident();

    EXPECT_EQ (store.countResidentPages(), store.getNumPages());
    EXPECT_EQ (store.data()[3], 0.25f);
    EXPECT_EQ (store.data()[store.size() - 1], -0.5f);
    EXPECT_EQ (store.data()[4], 0.0f);
}

TEST (DelayLineStore, AResidentStoreRendersWithoutPageFaults)
{
    if (! quaro::test::pageFaultsAreCountable)
        GTEST_SKIP() << "a sanitizer's shadow memory faults beside the store";
    struct Row { bool resident; };
    for (const auto row : { Row { true }, Row { false } })
    {
        SCOPED_TRACE (row.resident ? "resident" : "faulted in as it runs");
        auto delay = makeLongDelay();
        if (row.resident)
            delay->makeStoreResident();

        auto signal = effects_test::makeSine (220.0, rate, block);
        delay->process (signal); // the code's own first run
        const auto before = threadPageFaults();
        for (int b = 0; b < (int) (2.0 * rate) / block; ++b)
            delay->process (signal);
        const auto faults = threadPageFaults() - before;

        // Two seconds write 375 kB into each line: about 190 pages in all.
        if (row.resident)
            EXPECT_EQ (faults, 0);
        else
            EXPECT_GT (faults, 150);
    }
}

TEST (DelayLineStore, AFreshStoreFaultsInAPageOrTwoABlockAsItRuns)
{
    if (! quaro::test::pageFaultsAreCountable)
        GTEST_SKIP() << "a sanitizer's shadow memory faults beside the store";
    // A delay switched on where nothing makes its store resident (no editor,
    // an offline bounce) faults in only what its heads reach: each head of
    // each line moves one block's samples a block, so a 512-sample block
    // (2 kB a head) meets a new page at most once per head.
    auto delay = makeLongDelay();
    auto signal = effects_test::makeSine (220.0, rate, block);
    long worst = 0;
    double worstSeconds = 0.0;

    for (int b = 0; b < (int) (2.0 * rate) / block; ++b)
    {
        auto copy = signal;
        const auto before = threadPageFaults();
        const auto start = threadCpuSeconds();
        delay->process (copy);
        const auto seconds = threadCpuSeconds() - start;
        const auto faults = threadPageFaults() - before;
        if (b == 0)
        {
            // The first block also faults in the code and its tables, still
            // far fewer pages than a whole store's 366.
            EXPECT_LE (faults, 64);
            continue;
        }
        worst = std::max (worst, faults);
        worstSeconds = std::max (worstSeconds, seconds);
    }

    // Two lines, a write head and a read head each.
    EXPECT_LE (worst, 8);
    RecordProperty ("worstBlockMicroseconds", (int) (worstSeconds * 1.0e6));
}

TEST (DelayLineStore, ClearingADelayThatRanBrieflyWritesOnlyWhatItWroteAndLeavesItSilent)
{
    // A delay runs a tenth of a second of tone on a fresh store, is cleared
    // (a transport stop or jump on the rendering thread), runs 0.2 s more and
    // is cleared again. Each clear must leave every sample of both stores
    // zero, and must not have touched the pages the tone never reached.
    enum class Clear { clearLines, reset };
    for (const auto how : { Clear::clearLines, Clear::reset })
    {
        SCOPED_TRACE (how == Clear::reset ? "reset" : "lines cleared");
        auto delay = makeLongDelay();

        for (const auto seconds : { 0.1, 0.2 })
        {
            auto tone = effects_test::makeSine (330.0, rate, (int) (seconds * rate));
            effects_test::processInBlocks (*delay, tone, block);
            if (how == Clear::reset)
                delay->reset();
            else
                delay->clearDelayLines();
        }

        // 0.2 s writes 38 kB a line; the stores hold 750 kB each.
        EXPECT_LT (residentPages (*delay), storePages (*delay) / 4) << "a clear wrote pages the line never reached";

        for (const auto* line : { &delay->getLeftLine(), &delay->getRightLine() })
        {
            const auto& store = line->getStore();
            for (int i = 0; i < store.size(); ++i)
                ASSERT_EQ (store.data()[i], 0.0f) << i;
        }
    }
}
