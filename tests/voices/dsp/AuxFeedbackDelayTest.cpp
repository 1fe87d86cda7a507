/*
 * Checks the delay loop by the samples it returns. Timing tests silence the feedback and the
 * vibrato, send one impulse and measure when it comes out; range tests feed extreme settings and
 * look at the size of the output; rendering tests compare process() with other ways of splitting
 * the same work. The order of calls matters: a delay time set before prepare() is the starting
 * point, while one set after it is reached by a glide.
 */
#include "DspTestSupport.h"

#include "voices/dsp/AuxFeedbackDelay.h"

#include <algorithm>
#include <limits>

using dsp_test::spec;

namespace
{
// First sample at which the response to an impulse at sample `at` exceeds
// a small threshold.
int onsetAfterImpulse (AuxFeedbackDelay& delay, int at, int numSamples)
{
    // numSamples counts from the start of the call, not from the impulse: with at = 2300 and 6000
    // samples, 3700 are left for the echo. The zeros before the impulse still advance a glide.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto y = delay.processSample (i == at ? 1.0f : 0.0f);

        if (i > at && std::abs (y) > 1.0e-4f)
            return i - at;
    }

    return -1;
}

// Without feedback the impulse returns once, and without depth the read position holds still, so
// the onset is the delay itself. The delay time is left to the caller, who may set it before or
// after prepare().
void prepareQuiet (AuxFeedbackDelay& delay, double rate, std::size_t maximum)
{
    delay.setSeed (5);
    delay.setFeedback (0.0f);
    delay.setModulationDepth (0.0f);
    delay.prepare (spec (rate), maximum);
}
} // namespace

TEST (AuxFeedbackDelay, DelaysByItsSetpointRightAfterPrepare)
{
    // The vibrato without depth adds one sample to the loop's delay.
    AuxFeedbackDelay delay;
    prepareQuiet (delay, 44100.0, 19200);
    const auto onset = onsetAfterImpulse (delay, 0, 2000);
    EXPECT_GE (onset, 442);
    EXPECT_LE (onset, 444);
}

TEST (AuxFeedbackDelay, DelayTimeGlidesOverFiftyMilliseconds)
{
    // The delay moves from 441 to 1000 samples in 2205 equal steps at 44.1 kHz:
    // an impulse sent after the glide arrives a thousand samples later, one
    // sent halfway arrives around the midpoint's delay.
    AuxFeedbackDelay late, halfway;
    prepareQuiet (late, 44100.0, 19200);
    prepareQuiet (halfway, 44100.0, 19200);
    late.setDelayTime (1000.0f);
    halfway.setDelayTime (1000.0f);

    // Sample 2300 lies past the 2205 steps of the glide, so the full delay applies: 1000 + 1 =
    // 1001.
    const auto lateOnset = onsetAfterImpulse (late, 2300, 6000);
    EXPECT_NEAR (lateOnset, 1001, 2);

    // Written at 1102 samples into the glide, read while the delay keeps growing.
    const auto halfwayOnset = onsetAfterImpulse (halfway, 1102, 6000);
    // Each sample adds 559 / 2205, about 0.2535, to the delay, which is near 720.4 at sample 1102.
    // The read meets the impulse after d samples, where d = 720.4 + 0.2535 d, so d is about 965,
    // or 966 with the vibrato's sample.
    EXPECT_GT (halfwayOnset, 721);
    EXPECT_LT (halfwayOnset, 1001);
}

TEST (AuxFeedbackDelay, DelayTimeIsHeldWithinTheLine)
{
    struct Row { float samples; int expected; };
    // An expected onset is the held delay plus the vibrato's sample: 0 and -50 are raised to about
    // 1, 5000 is cut to about 999 in a line of 1000, and NaN falls back to the default 441.
    const Row rows[] { { 0.0f, 2 }, { -50.0f, 2 }, { 5000.0f, 999 + 1 }, { std::numeric_limits<float>::quiet_NaN(), 442 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.samples);
        AuxFeedbackDelay delay;
        delay.setDelayTime (row.samples);
        prepareQuiet (delay, 44100.0, 1000);
        EXPECT_NEAR (onsetAfterImpulse (delay, 0, 4000), row.expected, 1);
    }
}

TEST (AuxFeedbackDelay, OutputStaysBoundedWhateverTheFeedback)
{
    // From a gain of 1 up, an unlimited loop would not die away: one second holds about 160 passes
    // of 300 samples, enough for a gain of 3 to overflow a float.
    const float feedbacks[] { 0.5f, 1.0f, 3.0f, 100.0f, -50.0f, 1.0e30f };

    for (auto feedback : feedbacks)
    {
        SCOPED_TRACE (feedback);
        AuxFeedbackDelay delay;
        delay.setSeed (1);
        delay.prepare (spec (48000.0), 19200);
        delay.setFeedback (feedback);
        delay.setDelayTime (300.0f);

        std::vector<float> out (48000);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = delay.processSample (i < 200 ? 1.0f : 0.0f);

        EXPECT_TRUE (dsp_test::finiteAndBounded (out, 10.0f));
        // A muted output would pass the bound too, so the peak has to show that sound came
        // through.
        EXPECT_GT (dsp_test::peak (out), 0.01f);
    }
}

TEST (AuxFeedbackDelay, StaysFiniteOverParameterRanges)
{
    const float times[] { -1.0f, 0.0f, 441.0f, 1.0e7f, std::numeric_limits<float>::infinity() };
    const float cutoffs[] { -10.0f, 0.0f, 2000.0f, 1.0e6f, std::numeric_limits<float>::quiet_NaN() };
    const float resonances[] { -1.0f, 0.707f, 1.0f, 5.0f };
    const float modulation[] { -1.0f, 0.0f, 3.0f, 1.0e6f, std::numeric_limits<float>::quiet_NaN() };

    for (auto time : times)
        for (auto cutoff : cutoffs)
            for (auto resonance : resonances)
                for (auto amount : modulation)
                {
                    SCOPED_TRACE (testing::Message() << time << " samples, " << cutoff << " Hz, resonance " << resonance << ", modulation " << amount);
                    AuxFeedbackDelay delay;
                    delay.setSeed (3);
                    delay.prepare (spec (44100.0), 19200);
                    delay.setDelayTime (time);
                    delay.setFeedback (0.9f);
                    delay.setCutoff (cutoff);
                    delay.setResonance (resonance);
                    delay.setModulationRate (amount);
                    delay.setModulationDepth (amount);

                    std::vector<float> out (6000);
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = delay.processSample (dsp_test::testInput ((int) i));

                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 10.0f));
                }
}

TEST (AuxFeedbackDelay, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        AuxFeedbackDelay delay;
        // Each render builds its own delay, so they need the same seed to be comparable bit for
        // bit.
        delay.setSeed (12);
        delay.prepare (spec (48000.0), 19200);
        delay.setDelayTime (700.0f);
        delay.setFeedback (0.7f);
        return dsp_test::renderInChunks (12000, chunk, [&] (float* data, int n) { delay.process (data, n); }, dsp_test::testInput);
    };

    dsp_test::expectSameInAnyChunking (render);
}

TEST (AuxFeedbackDelay, BlockRenderingMatchesSampleBySampleAtEveryDelay)
{
    // Delays below, at and above a block's length, and ramps that cross it;
    // short lines, whose held reads wrap past the line's end within a block.
    struct Row { float firstDelay, laterDelay; std::size_t maximum; };
    const Row rows[] { { 4.0f, 4.0f, 19200 }, { 31.0f, 31.0f, 19200 }, { 32.0f, 32.0f, 19200 }, { 33.0f, 33.0f, 19200 },
                       { 700.0f, 700.0f, 19200 }, { 12.0f, 900.0f, 19200 }, { 900.0f, 2.0f, 19200 },
                       { 33.0f, 33.0f, 250 }, { 700.5f, 700.5f, 1000 }, { 150.0f, 990.0f, 1000 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.firstDelay << " then " << row.laterDelay << " in a line of " << row.maximum);

        auto render = [&row] (bool inBlocks)
        {
            AuxFeedbackDelay delay;
            delay.setSeed (12);
            delay.prepare (spec (48000.0), row.maximum);
            delay.setDelayTime (row.firstDelay);
            delay.setFeedback (0.8f);
            delay.setCutoff (1500.0f);

            const auto half = [&] (float* data, int n)
            {
                if (inBlocks)
                    delay.process (data, n);
                else
                    for (int i = 0; i < n; ++i)
                        data[i] = delay.processSample (data[i]);
            };

            // 6000 samples in calls of 64 end with one of 48, so a shorter call is covered too.
            // The second half restarts the input at sample 0 but keeps the delay's state.
            auto first = dsp_test::renderInChunks (6000, 64, half, dsp_test::testInput);
            delay.setDelayTime (row.laterDelay);
            delay.setCutoff (4000.0f);
            const auto second = dsp_test::renderInChunks (6000, 64, half, dsp_test::testInput);
            first.insert (first.end(), second.begin(), second.end());
            return first;
        };

        const auto bySample = render (false);
        EXPECT_GT (*std::max_element (bySample.begin(), bySample.end()), 1.0e-3f);
        EXPECT_EQ (render (true), bySample);
    }
}
