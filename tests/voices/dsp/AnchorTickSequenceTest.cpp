#include "voices/dsp/AnchorTickSequence.h"

#include <gtest/gtest.h>

#include <cmath>

// Ticks numbered from 1 (tick k made for the time (k - 1) / 48000 s): read at
// any rate, sample n reads the time n / rate, so it gives 1 + n * 48000 / rate
// (a straight line, which the Hermite reading passes through exactly), and it
// has made no more than three ticks past that time.
TEST (AnchorTickSequence, ReadsEachSampleAtItsOwnTimeAtEveryRate)
{
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        AnchorTickSequence sequence;
        sequence.prepare (AnchorTickSequence::ticksAtAnchor (rate));
        const auto ticksPerSample = 48000.0 / rate;
        auto made = 0;

        for (int n = 0; n < 4000; ++n)
        {
            const auto value = sequence.next ([&made] { return (float) ++made; });
            const auto expected = 1.0 + n * ticksPerSample;
            ASSERT_NEAR (value, expected, 0.01) << "sample " << n;
            ASSERT_LE (made, (int) std::floor ((n + 1) * ticksPerSample) + 3) << "sample " << n;
        }

        // At 48 kHz every sample is the newest tick itself.
        if (rate == 48000.0)
        {
            EXPECT_EQ (made, 4000);
        }
    }
}

TEST (AnchorTickSequence, StartsAgainFromSilenceAfterAReset)
{
    AnchorTickSequence sequence;
    sequence.prepare (AnchorTickSequence::ticksAtAnchor (96000.0));
    auto made = 0;

    for (int n = 0; n < 100; ++n)
        sequence.next ([&made] { return (float) ++made; });

    sequence.reset();
    made = 0;
    // The first sample reads the first tick exactly, the next halfway to the
    // second; by then the sequence has made the ticks up to two past the
    // time the next sample reads (the second tick's).
    EXPECT_EQ (sequence.next ([&made] { return (float) ++made * 10.0f; }), 10.0f);
    EXPECT_NEAR (sequence.next ([&made] { return (float) ++made * 10.0f; }), 15.0f, 1.0e-4f);
    EXPECT_EQ (made, 4);
}
