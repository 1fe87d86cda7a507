/*
 * Checks how long a burst clap lasts and how each burst is shaped. The length tests trigger a
 * voice and count samples until it goes idle, while the shape test renders one hit and looks at
 * chosen stretches of it. The count and length in force at the trigger hold for that whole hit.
 */
#include "PercussionTestSupport.h"

#include "voices/percussion/BurstClapVoice.h"

#include <gtest/gtest.h>

using namespace percussion_test;

TEST (BurstClapVoice, LastsBurstCountTimesBurstLength)
{
    struct Row { float count; float lengthMs; double rate; int samples; };
    // The burst length is cut to whole samples before it is multiplied by the count: 5 ms at 44.1
    // kHz is 220.5, taken as 220, so two bursts last 440 samples and not 441.
    const Row rows[] {
        { 3.0f, 60.0f, 44100.0, 7938 },       // the defaults
        { 2.0f, 5.0f, 44100.0, 440 },
        { 16.0f, 100.0f, 44100.0, 70560 },
        { 2.5f, 10.0f, 44100.0, 1323 },       // rounded half away from zero: 3 bursts
        { 4.0f, 20.0f, 96000.0, 7680 },
        { 4.0f, 20.0f, 192000.0, 15360 },
        { 2.0f, 5.0f, 2000.0, 32 },           // 10 samples raised to 16
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.samples);
        auto clap = makePrepared<BurstClapVoice> ({ { "voice_burstclap_burst_count", row.count },
                                                    { "voice_burstclap_burst_length_ms", row.lengthMs } },
                                                  row.rate);
        clap->trigger();
        EXPECT_EQ (samplesUntilIdle (*clap, 200000), row.samples);
    }
}

TEST (BurstClapVoice, BurstsRiseFromZeroAndRestartEveryBurstLength)
{
    auto clap = makePrepared<BurstClapVoice> ({ { "voice_burstclap_noise_volume", 0.0f } });
    clap->trigger();
    const auto out = render (*clap, 7938);

    // Each burst ramps up over 16 samples from 0, so its start is quiet and its peak is after.
    for (const auto start : { 0, 2646, 5292 })
    {
        SCOPED_TRACE (start);
        // The envelope is 0 and then 1/16 = 0.0625 on these two samples, just under the bound.
        EXPECT_LT (peak (out, (size_t) start, (size_t) start + 2), 0.07f);
        EXPECT_GT (peak (out, (size_t) start + 16, (size_t) start + 400), 0.1f);
    }

    EXPECT_EQ (out[0], 0.0f);
    // The end of each burst's ramp is near silence.
    EXPECT_LT (peak (out, 2640, 2646), 0.01f);
}

TEST (BurstClapVoice, CountAndLengthChangesWaitForTheNextHit)
{
    auto clap = makePrepared<BurstClapVoice>();
    clap->trigger();
    render (*clap, 100);
    clap->setParameter ("voice_burstclap_burst_count", 16.0f);
    clap->setParameter ("voice_burstclap_burst_length_ms", 100.0f);
    // The 100 samples already rendered belong to the same hit, which keeps its old 3 * 2646.
    EXPECT_EQ (100 + samplesUntilIdle (*clap, 200000), 7938);

    clap->trigger();
    EXPECT_EQ (samplesUntilIdle (*clap, 200000), 16 * 4410);
}

TEST (BurstClapVoice, RampEnvelopeRisesThenFallsToZero)
{
    struct Row { int n; int length; float expected; };
    // After the 16-sample rise the fall is linear: at 58 of 100 it is 1 - 42 / 84 = 0.5. Past the
    // end, or with a length shorter than the rise, the result is 0.
    const Row rows[] { { 0, 100, 0.0f }, { 8, 100, 0.5f }, { 15, 100, 0.9375f }, { 16, 100, 1.0f },
                       { 58, 100, 0.5f }, { 100, 100, 0.0f }, { 500, 100, 0.0f }, { 20, 10, 0.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.n);
        EXPECT_FLOAT_EQ (BurstClapVoice::rampEnvelope (row.n, row.length), row.expected);
    }
}
