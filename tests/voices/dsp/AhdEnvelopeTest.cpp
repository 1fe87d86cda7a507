#include "voices/dsp/AhdEnvelope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}
} // namespace

// A steady hold taken many steps at a time gives what stepping through it
// one step at a time gives, to the bit, and leaves the envelope where the
// steps would: on hold lengths that fall on a whole sample or between two,
// none, ones a float count cannot reach or that are not a number, a hold
// cut short while it runs and a retrigger in the middle of it.
TEST (AhdEnvelope, AHoldSkippedAtOnceMatchesItsSteps)
{
    struct Row
    {
        const char* name;
        double rate;
        float holdMs, shorterHoldMs; // shorterHoldMs < 0: left as it is
        int shortenAt, retriggerAt;   // steps; -1: never
        int chunk;                    // the most steps skipped at once
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        { "a whole number of samples", 48000.0, 10.0f, -1.0f, -1, -1, 64 },
        { "between two samples", 44100.0, 10.01f, -1.0f, -1, -1, 37 },
        { "a hold of one sample", 48000.0, 1.0f / 48.0f, -1.0f, -1, -1, 512 },
        { "no hold", 48000.0, 0.0f, -1.0f, -1, -1, 512 },
        { "skipped a step at a time", 48000.0, 3.0f, -1.0f, -1, -1, 1 },
        { "a hold cut short while it runs", 48000.0, 50.0f, 2.0f, 600, -1, 128 },
        { "a retrigger in the hold", 48000.0, 50.0f, -1.0f, -1, 900, 128 },
        { "longer than a float counts", 192000.0, 1.0e6f, -1.0f, -1, -1, 512 },
        { "not a number", 48000.0, nan, -1.0f, -1, -1, 512 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        AhdEnvelope stepped, skipped;
        for (auto* e : { &stepped, &skipped })
        {
            e->prepare (row.rate);
            e->setStages (2.0f, row.holdMs, 5.0f, 0.3f);
            e->trigger();
        }

        auto skips = 0;
        for (int step = 0; step < 20000;)
        {
            for (auto* e : { &stepped, &skipped })
            {
                if (step == row.shortenAt)
                    e->setStages (2.0f, row.shorterHoldMs, 5.0f, 0.3f);
                if (step == row.retriggerAt)
                    e->trigger();
            }

            // Up to the next step that changes the settings.
            auto limit = row.chunk;
            for (const auto at : { row.shortenAt, row.retriggerAt })
                if (at > step && at - step < limit)
                    limit = at - step;

            auto steps = skipped.getSteadyLength (limit);
            if (steps > 0)
            {
                const auto out = skipped.getSteadyOutput();
                skipped.skipSteady (steps);
                ++skips;
                for (int k = 0; k < steps; ++k)
                    ASSERT_EQ (bitsOf (stepped.processSample()), bitsOf (out)) << "step " << step + k;
            }
            else
            {
                steps = 1;
                ASSERT_EQ (bitsOf (stepped.processSample()), bitsOf (skipped.processSample())) << "step " << step;
            }

            step += steps;
            ASSERT_EQ (stepped.getStage(), skipped.getStage()) << "step " << step;
            ASSERT_EQ (bitsOf (stepped.getLevel()), bitsOf (skipped.getLevel())) << "step " << step;
            ASSERT_EQ (stepped.isFinished(), skipped.isFinished()) << "step " << step;
        }

        // A hold that is there (past the guard's 1.25 ms fade-in, inside the
        // 2 ms attack) is skipped, not stepped through.
        if (row.holdMs > 0.0f && row.holdMs < 1.0e5f && row.chunk > 1)
        {
            EXPECT_GT (skips, 0);
        }
    }
}
