/*
 * Pins down a feedback comb filter: its tuning and gain limits through the getters, its echoes
 * through an impulse, and its block calls against single samples. prepare() fixes the sample rate
 * and the lowest frequency, and with them the longest delay, so the tests call it before
 * setFrequency(), which turns a frequency into rate / hz samples. The one test that skips
 * prepare() expects the input back unchanged.
 */
#include "DspTestSupport.h"

#include "voices/dsp/CombFilter.h"
#include "voices/dsp/PseudoRandom.h"

#include <limits>

using dsp_test::spec;

TEST (CombFilter, TuningGivesTheDelayOfTheClampedFrequency)
{
    struct Row { float hz; float delay; };
    // The frequency is held between the lowest one given to prepare() and half the rate: 10 Hz is
    // raised to 40, which gives 1102.5 samples, and 30000 Hz is cut to 22050, which gives 2. NaN
    // ends at the lowest frequency.
    const Row rows[] { { 441.0f, 100.0f }, { 10.0f, 44100.0f / 40.0f }, { 30000.0f, 2.0f }, { 40.0f, 1102.5f },
                       { std::numeric_limits<float>::quiet_NaN(), 1102.5f } };

    CombFilter comb;
    comb.prepare (spec (44100.0), 40.0f);
    EXPECT_EQ (comb.getMaxDelaySamples(), 1105u);

    for (const auto& row : rows)
    {
        comb.setFrequency (row.hz);
        EXPECT_FLOAT_EQ (comb.getDelaySamples(), row.delay) << row.hz << " Hz";
    }
}

TEST (CombFilter, RetuningByLessThanAThousandthOfAHertzChangesNothing)
{
    CombFilter comb;
    comb.prepare (spec (48000.0), 40.0f);
    comb.setFrequency (480.0f);
    // 48000 / 480.0009 is about 99.9998, far enough from 100 for EXPECT_FLOAT_EQ to notice, so
    // equality shows that the call was ignored.
    comb.setFrequency (480.0009f);
    EXPECT_FLOAT_EQ (comb.getDelaySamples(), 100.0f);
    comb.setFrequency (480.1f);
    EXPECT_LT (comb.getDelaySamples(), 100.0f);
}

TEST (CombFilter, FeedbackIsLimitedToBelowOne)
{
    struct Row { float gain, stored; };
    const Row rows[] { { 1.5f, 0.99f }, { -0.2f, 0.0f }, { 0.5f, 0.5f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    for (const auto& row : rows)
    {
        CombFilter comb;
        comb.setFeedback (row.gain);
        EXPECT_EQ (comb.getFeedback(), row.stored) << row.gain;
    }
}

TEST (CombFilter, ImpulseResponseRepeatsAtTheDelayScaledByTheFeedback)
{
    struct Row { double rate; float hz, feedback; };
    const Row rows[] { { 44100.0, 441.0f, 0.5f }, { 48000.0, 1000.0f, 0.9f }, { 48000.0, 100.0f, 0.99f }, { 96000.0, 2400.0f, 0.25f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate << ", feedback " << row.feedback);
        CombFilter comb;
        comb.prepare (spec (row.rate), 40.0f);
        comb.setFrequency (row.hz);
        comb.setFeedback (row.feedback);

        // The rows divide evenly, into 100, 48, 480 and 40 samples, so the cast loses nothing and
        // no echo is split. Six delays cover the powers 0 to 5.
        const auto delay = (int) (row.rate / row.hz);
        std::vector<float> out ((size_t) delay * 6);

        for (size_t i = 0; i < out.size(); ++i)
            out[i] = comb.processSample (i == 0 ? 1.0f : 0.0f);

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto expected = i % (size_t) delay == 0 ? std::pow (row.feedback, (float) (i / (size_t) delay)) : 0.0f;
            ASSERT_NEAR (out[i], expected, 1.0e-6f) << i;
        }
    }
}

TEST (CombFilter, FractionalDelaysSplitTheEchoBetweenNeighbours)
{
    CombFilter comb;
    comb.prepare (spec (44100.0), 40.0f);
    comb.setFrequency (40.0f);
    comb.setFeedback (0.8f);

    std::vector<float> out (1200);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = comb.processSample (i == 0 ? 1.0f : 0.0f);

    // 1102.5 lies halfway between two samples, so each gets half of the 0.8 echo.
    EXPECT_NEAR (out[1102], 0.4f, 1.0e-6f);
    EXPECT_NEAR (out[1103], 0.4f, 1.0e-6f);
}

TEST (CombFilter, PassesTheInputUntilPrepared)
{
    CombFilter comb;
    comb.setFrequency (500.0f);
    comb.reset();

    for (auto x : { 0.3f, -1.0f, 7.0f })
        EXPECT_EQ (comb.processSample (x), x);
}

TEST (CombFilter, StaysFiniteOverParameterRanges)
{
    const float hz[] { -5.0f, 0.0f, 40.0f, 440.0f, 20000.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() };
    const float feedbacks[] { -3.0f, 0.0f, 0.6f, 0.99f, 5.0f, std::numeric_limits<float>::infinity() };
    const float lowest[] { -1.0f, 0.5f, 40.0f, 1000.0f };

    for (auto f : hz)
        for (auto g : feedbacks)
            for (auto low : lowest)
            {
                SCOPED_TRACE (testing::Message() << f << " Hz, feedback " << g << ", lowest " << low);
                CombFilter comb;
                comb.prepare (spec (48000.0), low);
                comb.setFrequency (f);
                comb.setFeedback (g);

                // A NaN that entered the line would come round again through the feedback, so it
                // has to be stopped at the input. For input within -1..1, a feedback of 0.99 can
                // add up to 1 / (1 - 0.99) = 100 at most, and the bound leaves twice that.
                std::vector<float> out (20000);
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = comb.processSample (i == 500 ? std::numeric_limits<float>::quiet_NaN() : dsp_test::testInput ((int) i));

                ASSERT_TRUE (dsp_test::finiteAndBounded (out, 200.0f));
            }
}

TEST (CombFilter, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        CombFilter comb;
        comb.prepare (spec (48000.0), 40.0f);
        comb.setFrequency (333.3f);
        comb.setFeedback (0.85f);
        return dsp_test::renderInChunks (10000, chunk, [&] (float* data, int n) { comb.process (data, n); }, dsp_test::testInput);
    };

    dsp_test::expectSameInAnyChunking (render);
}

TEST (CombFilter, RunsGiveWhatSampleBySampleGives)
{
    // Runs that end just short of the delay, at it and past it (the last go
    // sample by sample), over a line that wraps many times, with a
    // non-finite input among them, against processSample().
    struct Row { float hz; float feedback; };
    const Row rows[] { { 800.0f, 0.75f }, { 1500.0f, 0.9f }, { 24000.0f, 0.5f }, { 40.0f, 0.99f }, { 1600.0f, 0.6f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.hz);
        CombFilter bySample, byRun;

        for (auto* comb : { &bySample, &byRun })
        {
            comb->prepare (spec (48000.0), 40.0f);
            comb->setFrequency (row.hz);
            comb->setFeedback (row.feedback);
        }

        const auto delay = (int) byRun.getDelaySamples();
        PseudoRandom random (11u);
        std::vector<float> in (40, 0.0f), out (40, 0.0f);

        for (int done = 0, k = 0; done < 20000; ++k)
        {
            // Every third run is as long as the delay where that fits the buffers, such as 32 at
            // 1500 Hz, and 40 otherwise. The rest draw a length from 1 up, which easily passes the
            // 2 samples of 24000 Hz.
            const auto n = k % 3 == 0 ? juce::jmin (40, delay) : 1 + (int) (random.nextUnit() * 39.0f);

            for (int i = 0; i < n; ++i)
                in[(size_t) i] = done + i == 7001 ? std::numeric_limits<float>::infinity() : random.nextUnit() * 2.0f - 1.0f;

            byRun.processRun (in.data(), out.data(), n);

            // The second filter catches up on the same input here, so both stand at the same
            // sample when the next run begins. NaN never equals itself, so a NaN in both outputs
            // would fail as well.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (out[(size_t) i], bySample.processSample (in[(size_t) i])) << "sample " << done + i;

            done += n;
        }
    }
}
