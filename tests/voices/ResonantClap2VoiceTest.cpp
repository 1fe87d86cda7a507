/*
 * Checks a clap voice's lengths in samples, the moment it goes idle and the bound on its ring. A
 * parameter set after makePrepared must show in the getters without a block rendered in between.
 * The decay length the voice reports is then the measure for its end.
 */
#include "PercussionTestSupport.h"

#include "voices/percussion/ResonantClap2Voice.h"

#include <gtest/gtest.h>

using namespace percussion_test;

TEST (ResonantClap2Voice, TimingsFollowDecaySpreadAndAttack)
{
    struct Row { const char* id; float value; int decayLength; int tailLength; int spacing; int attack; };
    // Decay moves the tail too: 50 ms is 50 * 44.1 = 2205 samples, and 0.85 of that gives 1874. A
    // higher attack value means fewer samples, 24 at 0 and 13 at 0.5, and -5 counts as 0.
    const Row rows[] {
        { "voice_resoclap2_decay", 50.0f, 2205, 1874, 345, 2 },
        { "voice_resoclap2_decay", 600.0f, 26460, 22491, 345, 2 },
        { "voice_resoclap2_spread", 0.0f, 11688, 9935, 132, 2 },
        { "voice_resoclap2_spread", 1.0f, 11688, 9935, 1102, 2 },
        { "voice_resoclap2_attack", 0.0f, 11688, 9935, 345, 24 },
        { "voice_resoclap2_attack", 0.5f, 11688, 9935, 345, 13 },
        { "voice_resoclap2_attack", -5.0f, 11688, 9935, 345, 24 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.id) + " " + std::to_string (row.value));
        auto clap = makePrepared<ResonantClap2Voice>();
        clap->setParameter (row.id, row.value);
        EXPECT_EQ (clap->getDecayLength(), row.decayLength);
        EXPECT_EQ (clap->getTailLength(), row.tailLength);
        EXPECT_EQ (clap->getBurstSpacing(), row.spacing);
        EXPECT_EQ (clap->getBurstAttack(), row.attack);
    }

    // Above 48 kHz the attack's samples at 48 kHz last as long.
    auto at192 = makePrepared<ResonantClap2Voice> ({ { "voice_resoclap2_attack", 0.0f } }, 192000.0);
    // 24 samples at 48 kHz become 24 * 4 = 96.
    EXPECT_EQ (at192->getBurstAttack(), 96);
}

TEST (ResonantClap2Voice, EndsWhenTheDecayEnvelopeEnds)
{
    const float decays[] { 50.0f, 265.05f, 600.0f };

    for (const auto decay : decays)
    {
        SCOPED_TRACE (decay);
        auto clap = makePrepared<ResonantClap2Voice> ({ { "voice_resoclap2_decay", decay } });
        clap->trigger();
        // At 50 ms the count is 2205 + 1 = 2206; the limit must stay above the longest, 26461.
        EXPECT_EQ (samplesUntilIdle (*clap, 100000), clap->getDecayLength() + 1);
    }
}

TEST (ResonantClap2Voice, RingIsBoundedWhateverRawValueArrives)
{
    const float rings[] { 0.16f, 1.0f, 4.0f / 3.0f, 50.0f, 1.0e30f };

    for (const auto ring : rings)
    {
        SCOPED_TRACE (ring);
        auto clap = makePrepared<ResonantClap2Voice> ({ { "voice_resoclap2_decay", 600.0f } });
        clap->setParameter ("voice_resoclap2_ring", ring);
        EXPECT_LE (clap->getRingFeedback(), 0.75f);

        clap->trigger();
        // Stops short of the 26460 samples of a 600 ms decay, so the late window still lies inside
        // the envelope.
        const auto out = render (*clap, 26000);
        EXPECT_LT (peak (out, 0, out.size()), 4.0f);
        // The ring decays with the envelope instead of building up.
        EXPECT_LT (peak (out, 20000, 26000), peak (out, 0, 2000));
    }
}
