#include "EffectTestSupport.h"
#include "effects/DelayLineStore.h"
#include "effects/DelayProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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

    delay->makeStoreResident();
    EXPECT_TRUE (delay->isStoreResident());
    EXPECT_EQ (residentPages (*delay), storePages (*delay));

    const auto& store = delay->getLeftLine().getStore();
    for (int i = 0; i < store.size(); ++i)
        ASSERT_EQ (store.data()[i], 0.0f) << i;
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

TEST (DelayLineStore, MakingTheStoreResidentWhileTheDelayRendersChangesNoSample)
{
    auto plain = makeLongDelay();
    auto backed = makeLongDelay();
    // A tenth of a second of tone, then silence that only the repeats fill.
    auto plainOut = effects_test::makeSine (330.0, rate, (int) (3.0 * rate));
    for (int c = 0; c < 2; ++c)
        plainOut.clear (c, (int) (0.1 * rate), plainOut.getNumSamples() - (int) (0.1 * rate));
    auto backedOut = plainOut;

    // The message thread backs the store while the audio thread renders on.
    std::atomic<bool> go { false };
    std::thread messageThread ([&]
    {
        while (! go.load())
            std::this_thread::yield();
        backed->makeStoreResident();
    });

    go.store (true);
    effects_test::processInBlocks (*backed, backedOut, block);
    messageThread.join();
    effects_test::processInBlocks (*plain, plainOut, block);

    EXPECT_EQ (residentPages (*backed), storePages (*backed));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < plainOut.getNumSamples(); ++i)
            ASSERT_EQ (backedOut.getSample (c, i), plainOut.getSample (c, i)) << c << " " << i;
    EXPECT_GT (plainOut.getMagnitude (0, (int) (1.3 * rate), (int) (0.5 * rate)), 0.05f) << "the first repeat sounds";
}
