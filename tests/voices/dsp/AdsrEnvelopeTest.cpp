/*
 * Drives the envelope one gate value at a time and compares levels, segments and step counts with
 * the closed form of its exponential approach. Attack, decay and release move a fixed fraction of
 * the way to a target that lies past the level where the segment ends, which lets a segment finish
 * in finite time. Preparing comes first and fixes the control rate from which the expected step
 * counts are worked out; settings follow, then samples. The last tests sweep extreme settings and
 * compare block rendering with different chunk sizes.
 */
#include "DspTestSupport.h"

#include "voices/dsp/AdsrEnvelope.h"

#include <limits>

using dsp_test::spec;

namespace
{
// Steps until the attack has turned to decay (gate held on).
int attackSteps (AdsrEnvelope& envelope)
{
    int steps = 0;

    // The cap ends the loop when the decay is never reached; the count it then returns is far from
    // what a caller expects, so the test fails instead of hanging.
    while (envelope.getSegment() != AdsrEnvelope::Segment::decay && steps < 10000000)
    {
        envelope.processSample (true);
        ++steps;
    }

    return steps;
}
} // namespace

TEST (AdsrEnvelope, ControlRateIsTheRateOverTheBlockSize)
{
    struct Row { double rate; int block; int expected; };
    // 44100 / 32 is 1378.125 and 48000 / 7 is 6857.14, both reported as whole numbers. A rate of 0
    // falls back to 44100.
    const Row rows[] { { 44100.0, 32, 1378 }, { 44100.0, 1, 44100 }, { 48000.0, 7, 6857 }, { 0.0, 1, 44100 } };

    for (const auto& row : rows)
    {
        AdsrEnvelope envelope;
        envelope.prepare (spec (row.rate), row.block);
        EXPECT_EQ (envelope.getControlRate(), row.expected) << row.rate << " / " << row.block;
    }
}

TEST (AdsrEnvelope, AttackCrossesOneAfterItsTimeForEveryShape)
{
    // The coefficient is chosen so that target (1 - (1 - c)^n) reaches 1 after
    // seconds x control rate steps, whatever target the shape gives. Shapes of
    // about -0.68 .. -0.034 have no valid target and act as shape 0.
    struct Row { float seconds, shape; };
    const Row rows[] { { 0.01f, 0.0f }, { 0.01f, 1.0f }, { 0.05f, 0.5f }, { 0.002f, -0.02f }, { 0.01f, -0.3f }, { 0.01f, -0.6f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.seconds << " s, shape " << row.shape);
        AdsrEnvelope envelope;
        envelope.prepare (spec (44100.0));
        envelope.setAttackTime (row.seconds, row.shape);
        // 0.002 s is 88.2 steps, which no whole count can hit, hence the tolerance of two steps.
        EXPECT_NEAR (attackSteps (envelope), row.seconds * 44100.0f, 2.0f);
        // The level is exactly 1 when the segment turns, so the decay starts from the same height
        // whatever target the attack was aiming at.
        EXPECT_EQ (envelope.getValue(), 1.0f);
    }
}

TEST (AdsrEnvelope, ShapeMakesTheAttackMoreLinear)
{
    // Halfway through, shape 0 (target 1.01) is far above the line, shape 1
    // (target 10.31) close to it.
    auto halfway = [] (float shape)
    {
        AdsrEnvelope envelope;
        envelope.prepare (spec (44100.0));
        envelope.setAttackTime (0.01f, shape);

        float value = 0.0f;
        // 220 steps are half of the 441 that 0.01 s takes at 44.1 kHz.
        for (int i = 0; i < 220; ++i)
            value = envelope.processSample (true);

        return value;
    };

    // With target 1.01 the remaining factor after the whole attack is 0.01 / 1.01, whose square
    // root is about 0.0995, so halfway the level is near 0.91. With target 10.31 the same sum
    // gives about 0.51.
    EXPECT_GT (halfway (0.0f), 0.8f);
    EXPECT_NEAR (halfway (1.0f), 0.52f, 0.03f);
}

TEST (AdsrEnvelope, DecayAndReleaseFallByAFactorEInTheirTime)
{
    struct Row { double rate; float seconds; };
    const Row rows[] { { 44100.0, 0.1f }, { 48000.0, 0.02f }, { 96000.0, 0.5f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, " << row.seconds << " s");
        AdsrEnvelope envelope;
        envelope.prepare (spec (row.rate));
        // An instant attack puts the level at 1 on the first call, so the decay steps can be
        // counted from the next one.
        envelope.setAttackTime (0.0f, 0.0f);
        envelope.setDecayTime (row.seconds);
        envelope.setReleaseTime (row.seconds);
        envelope.setSustainLevel (0.0f);

        EXPECT_EQ (envelope.processSample (true), 1.0f) << "a zero attack is instant";

        // 0.1 s at 44.1 kHz is 4410 steps. With sustain 0 the level should then be 1 / e, about
        // 0.368.
        const auto steps = (int) std::round (row.seconds * row.rate);
        float value = 1.0f;
        for (int i = 0; i < steps; ++i)
            value = envelope.processSample (true);

        EXPECT_NEAR (value, std::exp (-1.0f), 2.0e-3f);

        // Release from a level of 0.5 towards -0.01 ends in idle after
        // ln (0.01 / 0.51) / ln (1 - c) steps.
        envelope.reset();
        envelope.setSustainLevel (0.5f);
        envelope.processSample (true);
        // Twenty time constants leave a remainder of about e^-20, so what is left of the distance
        // to 0.5 comes from rounding and not from a decay still under way.
        for (int i = 0; i < steps * 20; ++i)
            envelope.processSample (true);

        // Single precision stalls a slow approach a little short of its target.
        ASSERT_NEAR (envelope.getValue(), 0.5f, 5.0e-3f);

        // Counts the calls that still return a level above zero. The release can reach zero
        // because it aims slightly below it.
        int releaseSteps = 0;
        while (envelope.processSample (false) > 0.0f)
            ++releaseSteps;

        // ln (1 - c) is -1 / (rate x seconds), so the count is ln 51, about 3.93, time constants:
        // roughly 17339 steps for 0.1 s at 44.1 kHz.
        const auto c = 1.0 - std::exp (-1.0 / (row.rate * row.seconds));
        const auto expectedSteps = std::log (0.01 / 0.51) / std::log (1.0 - c);
        EXPECT_NEAR (releaseSteps, expectedSteps, std::max (3.0, expectedSteps * 0.002));
        EXPECT_EQ (envelope.getSegment(), AdsrEnvelope::Segment::idle);
    }
}

// The peak still lasts one sample: the first call returns 1, the second is already at the sustain
// level and the third stays there.
TEST (AdsrEnvelope, ZeroDecayJumpsToTheSustainLevel)
{
    AdsrEnvelope envelope;
    envelope.prepare (spec (44100.0));
    envelope.setAttackTime (0.0f, 0.0f);
    envelope.setDecayTime (0.0f);
    envelope.setSustainLevel (0.3f);

    EXPECT_EQ (envelope.processSample (true), 1.0f);
    EXPECT_FLOAT_EQ (envelope.processSample (true), 0.3f);
    EXPECT_FLOAT_EQ (envelope.processSample (true), 0.3f);
}

TEST (AdsrEnvelope, NegativeSustainEndsTheDecayInIdle)
{
    AdsrEnvelope envelope;
    envelope.prepare (spec (44100.0));
    envelope.setAttackTime (0.0f, 0.0f);
    envelope.setDecayTime (0.001f);
    envelope.setSustainLevel (-0.2f);

    // The decay falls by e every 44.1 steps towards -0.2 and so crosses zero after about 44.1 x ln
    // 6, or 79 steps. The remaining calls hold the gate on an envelope that has already ended.
    for (int i = 0; i < 2000; ++i)
        envelope.processSample (true);

    EXPECT_EQ (envelope.getSegment(), AdsrEnvelope::Segment::idle);
    EXPECT_EQ (envelope.processSample (true), 0.0f) << "the held gate does not restart it";
}

TEST (AdsrEnvelope, GateEdgesStartAttackAndRelease)
{
    AdsrEnvelope envelope;
    envelope.prepare (spec (44100.0));

    const auto first = envelope.processSample (true);
    EXPECT_GT (first, 0.0f);
    EXPECT_EQ (envelope.getSegment(), AdsrEnvelope::Segment::attack);

    const auto second = envelope.processSample (false);
    // No time is set here, so 4410 steps stand for the default release of 0.1 s. One release step
    // moves the level by the fraction c of its distance to -0.01.
    const auto c = 1.0f - std::exp (-1.0f / 4410.0f);
    EXPECT_NEAR (second, (-0.01f - first) * c + first, 1.0e-7f);
    EXPECT_EQ (envelope.getSegment(), AdsrEnvelope::Segment::release);
}

// A soft retrigger keeps the current level and only changes the segment, which avoids a jump in
// the output; a hard one drops the level to 0 at once. The attack time of 0 makes the sample after
// the soft retrigger return 1.
TEST (AdsrEnvelope, RetriggerRestartsTheAttackSoftOrHard)
{
    AdsrEnvelope envelope;
    envelope.prepare (spec (44100.0));
    envelope.setAttackTime (0.0f, 0.0f);
    envelope.setSustainLevel (0.4f);

    for (int i = 0; i < 50000; ++i)
        envelope.processSample (true);

    envelope.retrigger (false);
    EXPECT_EQ (envelope.getSegment(), AdsrEnvelope::Segment::attack);
    EXPECT_NEAR (envelope.getValue(), 0.4f, 1.0e-3f);
    EXPECT_EQ (envelope.processSample (true), 1.0f);

    envelope.retrigger (true);
    EXPECT_EQ (envelope.getValue(), 0.0f);
}

TEST (AdsrEnvelope, SegmentCodesSelectTheSetter)
{
    // Code 1 sets the attack with shape 0, code 3 is no segment.
    auto halfway = [] (auto configure)
    {
        AdsrEnvelope envelope;
        envelope.prepare (spec (44100.0));
        configure (envelope);

        float value = 0.0f;
        for (int i = 0; i < 220; ++i)
            value = envelope.processSample (true);

        return value;
    };

    const auto shapeZero = halfway ([] (AdsrEnvelope& e) { e.setAttackTime (0.01f, 0.0f); });
    // Shape 1 is set first, so an exact match shows that code 1 replaces the shape as well as the
    // time. In the next line a 5 s attack would lower the halfway level if code 3 were taken for
    // the attack.
    EXPECT_EQ (halfway ([] (AdsrEnvelope& e) { e.setAttackTime (0.01f, 1.0f); e.setSegmentTime (1, 0.01f); }), shapeZero);
    EXPECT_EQ (halfway ([] (AdsrEnvelope& e) { e.setAttackTime (0.01f, 0.0f); e.setSegmentTime (3, 5.0f); }), shapeZero);
}

TEST (AdsrEnvelope, StaysFiniteOverParameterRanges)
{
    const float times[] { -1.0f, 0.0f, 1.0e-7f, 0.01f, 2.0f, 1.0e9f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN() };
    const float shapes[] { -100.0f, -0.5f, -0.1f, 0.0f, 1.0f, 50.0f, std::numeric_limits<float>::quiet_NaN() };
    const float sustains[] { -5.0f, 0.0f, 0.7f, 3.0f, std::numeric_limits<float>::quiet_NaN() };

    for (auto time : times)
        for (auto shape : shapes)
            for (auto sustain : sustains)
            {
                SCOPED_TRACE (testing::Message() << "time " << time << " shape " << shape << " sustain " << sustain);
                AdsrEnvelope envelope;
                // A block size of 3 lowers the control rate to 16000, so the sweep also covers an
                // envelope that is not run at the sample rate.
                envelope.prepare (spec (48000.0), 3);
                envelope.setAttackTime (time, shape);
                envelope.setDecayTime (time);
                envelope.setReleaseTime (time);
                envelope.setSustainLevel (sustain);

                std::vector<float> out (3000);
                // The gate is on for 500 samples and off for the next 500, so extreme times are
                // also cut short by gate edges in both directions.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = envelope.processSample ((i / 500) % 2 == 0);

                // The bound stays at 1 even for a sustain of 3.
                ASSERT_TRUE (dsp_test::finiteAndBounded (out, 1.0f));
            }
}

TEST (AdsrEnvelope, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        AdsrEnvelope envelope;
        envelope.prepare (spec (48000.0));
        envelope.setAttackTime (0.004f, 0.3f);
        envelope.setDecayTime (0.05f);
        envelope.setReleaseTime (0.08f);

        // The gate falls at sample 4000; a chunk that spans it is split there,
        // as an owner does at an event.
        constexpr int gateOff = 4000;
        // The position lives in the callback and grows with each chunk, so it starts at 0 for
        // every render and the chunks have to arrive in order.
        return dsp_test::renderInChunks (9000, chunk, [&, position = 0] (float* data, int n) mutable
        {
            // With chunks of 512, the one starting at 3584 gets 416 samples with the gate on and
            // 96 with it off. Chunks wholly before or after the edge clamp to n or 0, which makes
            // one of the two calls empty.
            const auto before = std::clamp (gateOff - position, 0, n);
            envelope.process (data, before, true);
            envelope.process (data + before, n - before, false);
            position += n;
        });
    };

    dsp_test::expectSameInAnyChunking (render);
}
