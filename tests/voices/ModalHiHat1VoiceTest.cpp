/*
 * Checks the first modal hi-hat's resonator gains, aux mix, ringing time and comb tuning. The gain
 * test queries the engine interface without a hit; the others trigger a freshly prepared voice
 * once and measure the rendered left channel.
 */
#include "PercussionTestSupport.h"

#include "voices/percussion/ModalHiHat1Voice.h"

#include <gtest/gtest.h>

using namespace percussion_test;

TEST (ModalHiHat1Voice, ResonatorGainFollowsColor)
{
    struct Row { float color; float gain; };
    // The gain rises in a straight line, 0.075 + 0.175 * color, so 0.5 gives 0.1625.
    const Row rows[] { { 0.0f, 0.075f }, { 0.5f, 0.1625f }, { 1.0f, 0.25f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.color);
        auto hat = makePrepared<ModalHiHat1Voice> ({ { "voice_modalhihat1_color", row.color } });
        CymbalSynthEngine& engine = *hat;

        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (engine.getResonatorGain (i), row.gain);

        // Index 4 is one past the last of the four resonators and must give 0 rather than read
        // beyond them.
        EXPECT_EQ (engine.getResonatorGain (4), 0.0f);
        EXPECT_EQ (engine.processResonator (4, 1.0f, 1.0f), 0.0f);
        EXPECT_EQ (engine.getNumResonators(), 4);
    }
}

TEST (ModalHiHat1Voice, AuxMixMovesBetweenResonatorsAndTheAuxBus)
{
    const auto renderWith = [] (float aux)
    {
        auto hat = makePrepared<ModalHiHat1Voice> ({ { "voice_modalhihat1_aux", aux }, { "voice_modalhihat1_decay", 100.0f } });
        hat->trigger();
        return render (*hat, 8192);
    };

    const auto dry = renderWith (0.0f);
    const auto wet = renderWith (1.0f);
    EXPECT_GT (peak (dry, 0, dry.size()), 0.01f);
    EXPECT_GT (peak (wet, 0, wet.size()), 0.001f);

    double difference = 0.0;
    for (size_t i = 0; i < dry.size(); ++i)
        difference += std::abs (dry[i] - wet[i]);
    // Both renders use the same seed and length, so the sample-by-sample difference comes from the
    // aux setting alone.
    EXPECT_GT (difference, 1.0);
}

TEST (ModalHiHat1Voice, LongerDecayRingsLongerAndStillEnds)
{
    struct Row { float decay; int shortestMs; int longestMs; };
    const Row rows[] { { 1.0f, 1, 400 }, { 10.0f, 10, 600 }, { 500.0f, 450, 2000 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.decay);
        auto hat = makePrepared<ModalHiHat1Voice> ({ { "voice_modalhihat1_decay", row.decay } });
        hat->trigger();
        const auto out = render (*hat, 44100 * 5);

        // Rung out: below -100 dB from here to the end.
        auto lasted = (int) out.size();
        // Walks back from the end to the last audible sample. The test for 0 comes first, so a
        // silent render ends with 0 and never indexes before the start.
        while (lasted > 0 && std::abs (out[(size_t) lasted - 1]) < 1.0e-5f)
            --lasted;

        EXPECT_GE (lasted, row.shortestMs * 44);
        EXPECT_LE (lasted, row.longestMs * 44);
    }
}

TEST (ModalHiHat1Voice, CombsRingAtTheirTuning)
{
    struct Row { float lo, hi, expected; };
    // Each band holds one expected comb. Its edges lie 25 Hz or more from the target, so a peak
    // pinned to an edge fails the 4 Hz tolerance.
    const Row rows[] { { 770.0f, 830.0f, 800.0f }, { 515.0f, 565.0f, 540.0f } };

    auto hat = makePrepared<ModalHiHat1Voice> ({ { "voice_modalhihat1_tone", 1000.0f }, { "voice_modalhihat1_impulse", 0.0f } });
    hat->trigger();
    const auto out = render (*hat, 8192);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        EXPECT_NEAR (spectralPeak (out, 0, out.size(), 44100.0, row.lo, row.hi, 1.0f), row.expected, 4.0f);
    }
}
