#include "voices/dsp/AnchorTickPhase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
/** The phase as a 48 kHz render sums it, a float step at a time, for ticks 1 .. count. */
std::vector<float> summedAtAnchor (float increment, int count)
{
    std::vector<float> sums;
    auto phase = 0.0f;

    for (int k = 0; k < count; ++k)
    {
        phase += increment;
        if (phase >= AnchorTickPhase::twoPi)
            phase -= AnchorTickPhase::twoPi;
        sums.push_back (phase);
    }

    return sums;
}
} // namespace

// Over 8 s of a 117.1 Hz ring, where a float sum once a sample at 192 kHz
// came a sixtieth of a cycle off: every sample that falls on a 48 kHz tick has
// the 48 kHz sum's phase (to the bit where a tick is a power of two of samples),
// and one between two ticks lies on the straight line between them (at 48 kHz
// each sample is a tick).
TEST (AnchorTickPhase, HasTheAnchorsPhaseAtEveryTickAtEveryRate)
{
    constexpr float hz = 117.1f;
    constexpr int ticks = 8 * 48000;
    const auto increment = AnchorTickPhase::tickIncrement (hz);
    const auto anchor = summedAtAnchor (increment, ticks);

    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        AnchorTickPhase phase;
        phase.prepare (rate);
        const auto ticksPerSample = 48000.0 / rate;

        for (int n = 0; (n + 1) * ticksPerSample < ticks - 1; ++n)
        {
            const auto at = phase.advance (increment);
            const auto time = (n + 1) * ticksPerSample;   // in ticks, as the 48 kHz sample n sums n + 1 steps
            const auto tick = (int) std::floor (time + 1.0e-9);

            if (std::abs (time - std::round (time)) < 1.0e-9 && rate != 44100.0)
            {
                ASSERT_EQ (at, anchor[(size_t) tick - 1]) << "sample " << n;
            }
            else
            {
                auto expected = anchor[(size_t) tick - 1] + (float) (time - tick) * increment;
                if (expected >= AnchorTickPhase::twoPi)
                    expected -= AnchorTickPhase::twoPi;
                ASSERT_NEAR (at, expected, 1.0e-4f) << "sample " << n;
            }
        }
    }
}

TEST (AnchorTickPhase, StartsAgainAtZeroAfterAReset)
{
    AnchorTickPhase phase;
    phase.prepare (96000.0);
    const auto increment = AnchorTickPhase::tickIncrement (440.0f);

    for (int n = 0; n < 1001; ++n)
        (void) phase.advance (increment);

    phase.reset();
    EXPECT_FLOAT_EQ (phase.advance (increment), 0.5f * increment);
    EXPECT_FLOAT_EQ (phase.advance (increment), increment);
}
