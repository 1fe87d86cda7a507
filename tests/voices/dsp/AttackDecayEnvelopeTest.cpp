/*
 * Measures a triggered two-segment envelope by its peak, the position of its first exact minimum
 * after that peak, and the steps between samples. Two properties shape most of the tests: the
 * output shows the level from before the current step, and a straight attack overshoots 1, so the
 * decay begins slightly higher and lasts proportionally longer. Behaviour at 48 kHz is the
 * reference, and hits at other rates are compared with it in level, in length and in the fraction
 * of a sample left over. Retriggers, settings moved in mid-segment, extreme values and chunked
 * rendering follow.
 */
#include "DspTestSupport.h"

#include "voices/dsp/AttackDecayEnvelope.h"

#include <limits>

using dsp_test::spec;


TEST (AttackDecayEnvelope, StaysAtTheMinimumUntilTriggered)
{
    // The ranges with a minimum other than 0 show that an idle envelope rests at the bottom of its
    // range and not at zero.
    const float ranges[][2] { { 0.0f, 1.0f }, { 0.25f, 3.0f }, { -2.0f, -1.0f } };

    for (const auto& range : ranges)
    {
        SCOPED_TRACE (range[0]);
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (48000.0));
        envelope.setRange (range[0], range[1]);

        for (auto value : dsp_test::renderSource (envelope, 1000))
            ASSERT_EQ (value, range[0]);
    }
}

TEST (AttackDecayEnvelope, StraightSegmentsRiseAndFallByOneOverTheirLength)
{
    // 1 ms attack and 100 ms decay at 48 kHz: +1/48 per sample, then -1/4800,
    // then exactly the minimum; the output lags the level by one sample.
    AttackDecayEnvelope envelope;
    envelope.prepare (spec (48000.0));
    envelope.setAttackTime (0.001f);
    envelope.setDecayTime (0.1f);
    // One idle sample first, so the trigger reaches an envelope that is already running.
    envelope.processSample();
    envelope.trigger();

    const auto out = dsp_test::renderSource (envelope, 6000);
    EXPECT_EQ (out[0], 0.0f) << "the first call hands out the level from before the trigger";

    const auto peakIndex = (size_t) (std::max_element (out.begin(), out.end()) - out.begin());
    // The peak lies between one and two attack steps above 1, or 1.0208 to 1.0417, and the decay
    // starts from that height.
    EXPECT_GE (out[peakIndex], 1.0f + 1.0f / 48.0f - 1.0e-5f);
    EXPECT_LT (out[peakIndex], 1.0f + 2.0f / 48.0f);
    EXPECT_NEAR ((double) peakIndex, 49.0, 1.0);

    // Stops short of the peak, because the step that lands there need not be a full 1/48.
    for (size_t i = 1; i + 1 < peakIndex; ++i)
        ASSERT_NEAR (out[i] - out[i - 1], 1.0f / 48.0f, 1.0e-5f) << i;

    // Finds the first sample at the minimum. The step onto it is left out of the slope check
    // below, since it may be cut short.
    size_t end = peakIndex;
    while (end < out.size() && out[end] > 0.0f)
        ++end;

    for (auto i = peakIndex + 1; i < end; ++i)
        ASSERT_NEAR (out[i] - out[i - 1], -1.0f / 4800.0f, 1.0e-5f) << i;

    // The slope is fixed, so the length grows with the starting height: a peak of 1.03 would take
    // 4944 samples instead of 4800.
    EXPECT_NEAR ((double) (end - peakIndex), 4800.0 * out[peakIndex], 2.0);
    // Without this, a decay that never ended would leave the loop below with nothing to check and
    // the test would pass.
    ASSERT_LT (end, out.size());

    for (auto i = end; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f);

    EXPECT_EQ (envelope.getSegment(), AttackDecayEnvelope::Segment::idle);
}

TEST (AttackDecayEnvelope, SegmentLengthsFollowTheirTimes)
{
    struct Row { double rate; float attack, decay; };
    const Row rows[] { { 44100.0, 0.001f, 0.05f }, { 48000.0, 0.01f, 0.3f }, { 96000.0, 0.002f, 1.0f }, { 22050.0, 0.005f, 0.2f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, " << row.attack << " s / " << row.decay << " s");
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (row.rate));
        envelope.setAttackTime (row.attack);
        envelope.setDecayTime (row.decay);
        envelope.setRange (0.0f, 1.0f);
        envelope.trigger();

        // The decay starts where the attack lands, up to two of its steps past 1.
        const auto out = dsp_test::renderSource (envelope, (int) ((row.attack + 1.1f * row.decay) * row.rate) + 1000);
        // Both positions come from the output alone. Searching for an exact 0 works because a
        // finished envelope returns its minimum without a rounding residue.
        const auto peakIndex = std::max_element (out.begin(), out.end()) - out.begin();
        const auto end = std::find (out.begin() + peakIndex, out.end(), 0.0f) - out.begin();

        // Summing the step in single precision drifts by up to about 0.2 %.
        const auto decaySamples = row.decay * row.rate * out[(size_t) peakIndex];
        // At 48 kHz the 0.01 / 0.3 s row expects the peak near sample 480 and a decay of 14400
        // samples times the peak level, give or take about 29.
        EXPECT_NEAR ((double) peakIndex, row.attack * row.rate, 3.0);
        EXPECT_NEAR ((double) (end - peakIndex), decaySamples, std::max (3.0, decaySamples * 0.002));
    }
}

TEST (AttackDecayEnvelope, AtEveryRateAStraightAttackLandsWhereItDoesAtFortyEightKilohertz)
{
    // A 1 ms attack at 48 kHz crosses 1 one step late and lands two steps
    // past it; at 44.1 or 192 kHz the same hit must start its decay from the
    // same level, or it is quieter and ends sooner.
    const double rates[] { 44100.0, 96000.0, 192000.0 };
    // Overshoot weighs most on short attacks. 0.5 ms is 24 steps at 48 kHz, where two steps are
    // about 8 % of the height, but 96 steps at 192 kHz, where two would be only about 2 %.
    const float attacks[] { 0.0005f, 0.001f, 0.002f, 0.005f, 0.01f };
    constexpr float decay = 0.4f;

    const auto measure = [] (double rate, float attack)
    {
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (rate));
        envelope.setAttackTime (attack);
        envelope.setDecayTime (decay);
        envelope.setRange (0.0f, 1.0f);
        envelope.trigger();
        const auto out = dsp_test::renderSource (envelope, (int) ((attack + 1.1f * decay) * rate) + 1000);
        const auto peak = std::max_element (out.begin(), out.end());
        const auto end = std::find (peak, out.end(), 0.0f);
        // Returns the end in seconds, counted from the trigger, so that results from different
        // rates can be compared directly.
        return std::pair { *peak, (double) (end - out.begin()) / rate };
    };

    for (const auto attack : attacks)
    {
        // The 48 kHz result for the same attack serves as the reference for the other rates.
        const auto [anchorPeak, anchorEnd] = measure (48000.0, attack);

        for (const auto rate : rates)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, a " << attack << " s attack");
            const auto [peak, end] = measure (rate, attack);
            EXPECT_NEAR (peak, anchorPeak, 1.0e-4f);
            EXPECT_NEAR (end, anchorEnd, 0.002 * anchorEnd);
        }
    }
}

TEST (AttackDecayEnvelope, AboveFortyEightKilohertzAStraightHitLastsAsLongAsThereToTheSample)
{
    // A kick keeps its phases from hit to hit: a hit that ended a few samples
    // apart at 96 kHz started the next one 4 dB off. The hit (attack, decay and
    // the sample it ends on) takes the same time as at 48 kHz, rounded once.
    const double rates[] { 88200.0, 96000.0, 192000.0 };
    // The lengths include 0.1331 s, which is not a whole number of samples at 48 kHz (6388.8), so
    // rounding has to agree as well.
    const float attacks[] { 0.001f, 0.005f };
    const float decays[] { 0.05f, 0.1331f, 0.3f };

    const auto activeSamples = [] (double rate, float attack, float decay)
    {
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (rate));
        envelope.setAttackTime (attack);
        envelope.setDecayTime (decay);
        envelope.trigger();
        long samples = 0;

        // The body runs before the test, so the sample on which the envelope goes idle is counted
        // too. The cap stops a hit that never ends.
        do
        {
            envelope.processSample();
            ++samples;
        } while (envelope.isActive() && samples < 1000000);

        return samples;
    };

    for (const auto attack : attacks)
        for (const auto decay : decays)
        {
            const auto anchor = activeSamples (48000.0, attack, decay);

            for (const auto rate : rates)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << attack << " s, " << decay << " s");
                // The match is exact. If a hit took 5000 samples at 48 kHz, it would have to take
                // 10000 at 96 kHz and, from 9187.5 rounded, 9188 at 88.2 kHz.
                EXPECT_EQ (activeSamples (rate, attack, decay), std::lround ((double) anchor * rate / 48000.0));
            }
        }
}

TEST (AttackDecayEnvelope, AStraightHitSaysByWhatPartOfASampleItEndsBeforeItsFortyEightKilohertzEnd)
{
    // A whole count of samples cannot end a hit where it ends at 48 kHz; a
    // kick that carries its phases moves them on by the rest, so it must be
    // the 48 kHz hit's length at the rate less the samples this one took.
    const double rates[] { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const float decays[] { 0.05f, 0.1331f, 0.3f };

    struct Hit
    {
        // The count is that of the last hit only, as it is cleared at each trigger.
        long samples = 0;
        double shortfall = 0.0;
    };

    const auto hit = [] (double rate, float decay)
    {
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (rate));
        envelope.setAttackTime (0.001f);
        envelope.setDecayTime (decay);
        Hit result;

        // Twice: the second hit's report is its own.
        for (int i = 0; i < 2; ++i)
        {
            envelope.trigger();
            result.samples = 0;

            do
            {
                envelope.processSample();
                ++result.samples;
            } while (envelope.isActive() && result.samples < 1000000);
        }

        // Read once the hit has ended, when the envelope knows how far its last sample lies from
        // the reference end.
        result.shortfall = envelope.getEndShortfall();
        return result;
    };

    for (const auto decay : decays)
    {
        const auto anchor = hit (48000.0, decay);
        // At 48 kHz the hit is its own reference, so nothing is left over.
        EXPECT_EQ (anchor.shortfall, 0.0);

        for (const auto rate : rates)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << decay << " s");
            const auto atRate = hit (rate, decay);
            // The remainder has a sign: 9187.5 wanted and 9188 taken gives -0.5, while a hit that
            // stops early gives a positive value. Adding it to the whole count restores the exact
            // length.
            EXPECT_NEAR (atRate.shortfall, (double) anchor.samples * rate / 48000.0 - (double) atRate.samples, 1.0e-9);
            // A remainder of a full sample or more would mean that the hit should have ended on a
            // different sample.
            EXPECT_LT (std::abs (atRate.shortfall), 1.0);
        }
    }
}

TEST (AttackDecayEnvelope, CurvesBendTheSegmentAndStillEndOnTime)
{
    // The value at half the attack is (1 - e^(c/2)) / (1 - e^c) for curve c.
    const float curves[] { 4.0f, 1.0f, -1.0f, -4.0f };

    for (auto curve : curves)
    {
        SCOPED_TRACE (curve);
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (48000.0));
        envelope.setAttackTime (0.01f);
        envelope.setDecayTime (0.02f);
        envelope.setCurve (curve);
        envelope.trigger();

        const auto out = dsp_test::renderSource (envelope, 3000);
        const auto expectedHalf = (1.0 - std::exp (curve * 0.5)) / (1.0 - std::exp (curve));

        // Half of the 480-step attack is 240 steps. Being one sample off moves the level by only
        // about 0.001, well inside the tolerance.
        EXPECT_NEAR (out[241], expectedHalf, 0.01);

        const auto peakIndex = std::max_element (out.begin(), out.end()) - out.begin();
        EXPECT_NEAR ((double) peakIndex, 480.0, 3.0);

        const auto end = std::find (out.begin() + peakIndex, out.end(), 0.0f) - out.begin();
        // 0.02 s is 960 samples. Unlike the straight decays above, this length is not scaled by
        // the peak.
        EXPECT_NEAR ((double) (end - peakIndex), 960.0, 3.0);
    }
}

TEST (AttackDecayEnvelope, ASettingMovedWithinASegmentTakesEffectAtOnce)
{
    // 20 ms attack and 100 ms decay at 48 kHz, moved 200 samples into the
    // attack or 200 samples into the decay. From the next step on the level
    // moves by the new slope (or, for a curve, by steps that change).
    enum class Move { attackTime, decayTime, curve };
    struct Row { const char* name; Move move; bool inDecay; float value; float expectedStep; };
    // The expected step is one over the new length in samples: 0.005 s is 240 and 1 s is 48000,
    // with a minus sign in the decay. The curve rows leave it at 0, as they are judged by how
    // their steps change.
    const Row rows[] {
        { "shorter attack", Move::attackTime, false, 0.005f, 1.0f / 240.0f },
        { "longer attack",  Move::attackTime, false, 0.1f,   1.0f / 4800.0f },
        { "shorter decay",  Move::decayTime,  true,  0.01f,  -1.0f / 480.0f },
        { "longer decay",   Move::decayTime,  true,  1.0f,   -1.0f / 48000.0f },
        { "curved attack",  Move::curve,      false, 3.0f,   0.0f },
        { "curved decay",   Move::curve,      true,  -3.0f,  0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (48000.0));
        envelope.setAttackTime (0.02f);
        envelope.setDecayTime (0.1f);
        envelope.trigger();

        const auto segment = row.inDecay ? AttackDecayEnvelope::Segment::decay : AttackDecayEnvelope::Segment::attack;
        // Runs up to the segment the row is about. For the decay this passes through the whole
        // attack first.
        while (envelope.getSegment() != segment)
            envelope.processSample();

        // 200 samples are well inside both the 960-sample attack and the 4800-sample decay, so the
        // segment is still running after the move and the five samples read below.
        for (int i = 0; i < 200; ++i)
            envelope.processSample();

        switch (row.move)
        {
            case Move::attackTime: envelope.setAttackTime (row.value); break;
            case Move::decayTime:  envelope.setDecayTime (row.value); break;
            case Move::curve:      envelope.setCurve (row.value); break;
        }

        // The output lags the level by one sample: the first output after the
        // move still shows the old step.
        const auto out = dsp_test::renderSource (envelope, 5);
        // If the segment had changed, the differences below would mix two slopes and mean nothing.
        ASSERT_EQ (envelope.getSegment(), segment);

        if (row.move == Move::curve)
        {
            // Two conditions are needed: the first new step must differ from the old straight
            // slope, and a later one must differ from the first, since a merely changed but
            // constant slope would still be straight.
            const auto firstStep = out[2] - out[1], laterStep = out[4] - out[3];
            const auto straightStep = row.inDecay ? -1.0f / 4800.0f : 1.0f / 960.0f;
            EXPECT_GT (std::abs (firstStep - straightStep), 1.0e-5f) << "still straight";
            EXPECT_GT (std::abs (laterStep - firstStep), 1.0e-7f) << "still straight";
        }
        else
        {
            // Starts at the difference between outputs 1 and 2, the first one made wholly with the
            // new setting.
            for (int i = 2; i < 5; ++i)
                EXPECT_NEAR (out[(size_t) i] - out[(size_t) i - 1], row.expectedStep, 2.0e-6f) << i;
        }
    }
}

TEST (AttackDecayEnvelope, RetriggerRestartsTheAttackFromTheCurrentLevel)
{
    AttackDecayEnvelope envelope;
    envelope.prepare (spec (48000.0));
    envelope.setAttackTime (0.001f);
    envelope.setDecayTime (0.1f);
    envelope.trigger();

    float level = 0.0f;
    // Stops at the first decay sample at or below 0.6, leaving a known level that is neither the
    // peak nor the minimum.
    while (envelope.getSegment() != AttackDecayEnvelope::Segment::decay || level > 0.6f)
        level = envelope.processSample();

    envelope.trigger();
    const auto first = envelope.processSample();
    const auto second = envelope.processSample();

    // Because the output lags, the first sample after the retrigger still shows the last decay
    // step.
    EXPECT_NEAR (first, level - 1.0f / 4800.0f, 1.0e-5f) << "no drop to zero";
    // The attack keeps its full length and covers only the distance that remains: from 0.6 a step
    // is 0.4 / 48, about 0.0083, instead of 1/48.
    EXPECT_NEAR (second - first, (1.0f - first) / 48.0f, 1.0e-4f);
    EXPECT_EQ (envelope.getSegment(), AttackDecayEnvelope::Segment::attack);
}

TEST (AttackDecayEnvelope, ZeroLengthAttackReachesThePeakAtOnceAndStaysFinite)
{
    // A time of zero, one far shorter than a sample, a negative one and one that is not a number
    // are all expected to act as a single step.
    const float times[] { 0.0f, 1.0e-9f, -1.0f, std::numeric_limits<float>::quiet_NaN() };

    for (auto time : times)
    {
        SCOPED_TRACE (time);
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (44100.0));
        envelope.setAttackTime (time);
        envelope.setDecayTime (time);
        envelope.processSample();
        envelope.trigger();

        const auto out = dsp_test::renderSource (envelope, 8);
        // The zero is the lagging output. The next sample has to be exactly 1, since an overshoot
        // of one or two whole steps would here double or triple the level.
        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (out[1], 1.0f);
        EXPECT_TRUE (dsp_test::finiteAndBounded (out, 1.0f)) << "no overshoot from a one-step attack";
        EXPECT_EQ (out.back(), 0.0f);
    }
}

TEST (AttackDecayEnvelope, StaysFiniteOverParameterRanges)
{
    const float times[] { -1.0f, 0.0f, 1.0e-7f, 0.001f, 0.5f, 1.0e9f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN() };
    const float curves[] { -1.0e9f, -80.0f, -5.0f, 0.0f, 0.3f, 80.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() };
    // The last two rates are unusable, so the envelope has to cope with them when it is prepared
    // and still give finite output.
    const double rates[] { 22050.0, 48000.0, 192000.0, 0.0, -5.0 };

    constexpr auto numTimes = std::size (times);

    for (auto rate : rates)
        for (size_t t = 0; t < numTimes; ++t)
            for (auto curve : curves)
            {
                // Pairs each attack with the decay three places further on, wrapping at the end,
                // so -1 goes with 0.001 and NaN with 1e-7. Every time is used once in either role
                // without trying all pairs.
                const auto attack = times[t], decay = times[(t + 3) % numTimes];
                SCOPED_TRACE (testing::Message() << "rate " << rate << " attack " << attack << " decay " << decay
                                                 << " curve " << curve);
                AttackDecayEnvelope envelope;
                envelope.prepare (spec (rate));
                envelope.setAttackTime (attack);
                envelope.setDecayTime (decay);
                envelope.setCurve (curve);
                envelope.setRange (-2.0f, 3.0f);

                std::vector<float> out (4096);
                for (size_t i = 0; i < out.size(); ++i)
                {
                    // Retriggers every 700 samples, which catches the envelope rising, falling or
                    // idle depending on the times.
                    if (i % 700 == 0)
                        envelope.trigger();

                    out[i] = envelope.processSample();
                }

                // The range spans 5 from -2, so 8 corresponds to a level of 2, or -2 + 2 x 5. That
                // leaves room for the overshoot of very short attacks, and the last thousandth for
                // rounding.
                ASSERT_TRUE (dsp_test::finiteAndBounded (out, 8.001f));
            }
}

TEST (AttackDecayEnvelope, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        AttackDecayEnvelope envelope;
        envelope.prepare (spec (48000.0));
        envelope.setAttackTime (0.003f);
        envelope.setDecayTime (0.2f);
        envelope.setCurve (-2.5f);
        envelope.trigger();
        // The attack takes 144 samples and the decay 9600, so 12000 samples take in both segments,
        // the change between them and the idle stretch after, with the curve carried across block
        // borders.
        return dsp_test::renderInChunks (12000, chunk, [&] (float* data, int n) { envelope.process (data, n); });
    };

    dsp_test::expectSameInAnyChunking (render);
}
