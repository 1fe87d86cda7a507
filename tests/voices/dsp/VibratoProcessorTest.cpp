/*
 * Checks the limits on depth and rate, then recovers the modulated delay itself by feeding a ramp
 * and subtracting the output from the input. The modulation is random but seeded, so tests that
 * compare renders fix the seed and expect equal samples. The first outputs after a start read
 * positions from before the ramp began, so the ramp tests that check delay values skip them.
 */
#include "DspTestSupport.h"

#include "voices/dsp/VibratoProcessor.h"

#include <limits>

using dsp_test::spec;

namespace
{
// Feeds a ramp x[n] = n: linear interpolation reads it exactly, so each
// output gives the delay it was read at.
std::vector<float> readDelays (VibratoProcessor& vibrato, int numSamples)
{
    std::vector<float> delays ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
        delays[(size_t) n] = (float) n - vibrato.processSample ((float) n);

    return delays;
}
} // namespace

TEST (VibratoProcessor, SizesAndCentresFromTheDepth)
{
    VibratoProcessor vibrato;
    vibrato.prepare (spec (44100.0), 100.0f);
    // 100 ms at 44100 Hz is 4410 samples, and the expected size is eight more.
    EXPECT_EQ (vibrato.getMaxDelaySamples(), 4418u);

    vibrato.setDepth (0.3f);
    // 0.3 ms is 0.0003 * 44100 = 13.23 samples. The centre sits one sample beyond the depth, so
    // the shortest delay is 14.23 - 13.23 = 1 and the longest 27.46.
    EXPECT_NEAR (vibrato.getDepthSamples(), 13.23f, 1.0e-4f);
    EXPECT_NEAR (vibrato.getCentreDelay(), 14.23f, 1.0e-4f);

    struct Row { float depth, stored; };
    // Depth is held between 0 and the maximum given to prepare(), here 100 ms, and NaN counts as
    // 0.
    const Row rows[] { { -5.0f, 0.0f }, { 250.0f, 100.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    for (const auto& row : rows)
    {
        vibrato.setDepth (row.depth);
        EXPECT_EQ (vibrato.getDepthMs(), row.stored) << row.depth;
    }
}

TEST (VibratoProcessor, RateIsLimited)
{
    struct Row { float rate, stored; };
    // The rate stays within 0.1 to 20000, and NaN falls to the lower limit.
    const Row rows[] { { 0.0f, 0.1f }, { 50000.0f, 20000.0f }, { 7.0f, 7.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.1f } };

    VibratoProcessor vibrato;
    vibrato.prepare (spec (44100.0), 20.0f);

    for (const auto& row : rows)
    {
        vibrato.setRate (row.rate);
        EXPECT_EQ (vibrato.getRate(), row.stored) << row.rate;
    }
}

TEST (VibratoProcessor, ReadDelayWandersWithinTheDepthAroundTheCentre)
{
    VibratoProcessor vibrato;
    vibrato.setSeed (123);
    vibrato.prepare (spec (44100.0), 100.0f);
    vibrato.setRate (40.0f);
    vibrato.setDepth (0.3f);

    auto delays = readDelays (vibrato, 44100);
    // The longest delay is 27.46 samples, so after 100 samples each read lies well inside the
    // ramp.
    delays.erase (delays.begin(), delays.begin() + 100);

    const auto [lowest, highest] = std::minmax_element (delays.begin(), delays.end());
    EXPECT_GE (*lowest, 1.0f - 1.0e-3f);
    EXPECT_LE (*highest, 27.46f + 1.0e-3f);
    EXPECT_GT (*highest - *lowest, 5.0f) << "the read position moves";
}

TEST (VibratoProcessor, WithoutDepthDelaysByOneSample)
{
    VibratoProcessor vibrato;
    vibrato.prepare (spec (48000.0), 20.0f);
    vibrato.setDepth (0.0f);

    auto delays = readDelays (vibrato, 2000);
    // With zero depth only the one-sample offset of the centre remains. It needs no interpolation,
    // so the comparison can be exact.
    for (size_t i = 10; i < delays.size(); ++i)
        ASSERT_EQ (delays[i], 1.0f) << i;
}

TEST (VibratoProcessor, PassesTheInputUntilPrepared)
{
    VibratoProcessor vibrato;
    // Setting the depth and resetting before prepare() must be harmless, and samples must come
    // back unchanged.
    vibrato.setDepth (3.0f);
    vibrato.reset();

    for (auto x : { 0.5f, -2.0f })
        EXPECT_EQ (vibrato.processSample (x), x);
}

TEST (VibratoProcessor, SeedRepeatsTheModulation)
{
    auto render = [] (std::uint32_t seed)
    {
        VibratoProcessor vibrato;
        vibrato.setSeed (seed);
        vibrato.prepare (spec (48000.0), 20.0f);
        vibrato.setRate (10.0f);
        vibrato.setDepth (2.0f);
        return readDelays (vibrato, 9600);
    };

    EXPECT_EQ (render (1), render (1));
    EXPECT_NE (render (1), render (2));

    // A reseed restarts the wander as well, whatever it had drawn before
    // (past the first samples, read from the ramp fed before the reseed).
    VibratoProcessor used;
    used.setSeed (7);
    used.prepare (spec (48000.0), 20.0f);
    used.setRate (10.0f);
    used.setDepth (2.0f);
    readDelays (used, 5000);
    // Only the seed is set again: rate, depth and the delay line's contents stay from the earlier
    // run.
    used.setSeed (1);

    const auto reseeded = readDelays (used, 9600), fresh = render (1);
    // 2 ms at 48000 Hz is 96 samples, which puts the centre at 97 and the longest delay at 193.
    // Skipping 200 therefore leaves out every read that could still reach the old ramp.
    EXPECT_EQ (std::vector<float> (reseeded.begin() + 200, reseeded.end()), std::vector<float> (fresh.begin() + 200, fresh.end()));
}

TEST (VibratoProcessor, StaysFiniteOverParameterRanges)
{
    const float depths[] { -1.0f, 0.0f, 0.3f, 20.0f, 1000.0f, std::numeric_limits<float>::infinity() };
    const float rates[] { -1.0f, 0.0f, 3.0f, 20000.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() };
    const float maxima[] { -5.0f, 0.0f, 20.0f, 100.0f };

    for (auto depth : depths)
        for (auto rate : rates)
            for (auto maximum : maxima)
            {
                SCOPED_TRACE (testing::Message() << "depth " << depth << ", rate " << rate << ", maximum " << maximum);
                VibratoProcessor vibrato;
                vibrato.setSeed (4);
                vibrato.prepare (spec (44100.0), maximum);
                vibrato.setRate (rate);
                vibrato.setDepth (depth);

                std::vector<float> out (6000);
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = vibrato.processSample (i == 10 ? std::numeric_limits<float>::quiet_NaN() : dsp_test::testInput ((int) i));

                ASSERT_TRUE (dsp_test::finiteAndBounded (out, 1.0f));
            }
}

TEST (VibratoProcessor, BlockRenderingMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        VibratoProcessor vibrato;
        // The fixed seed gives each render the same modulation, leaving chunk size as the only
        // difference.
        vibrato.setSeed (8);
        vibrato.prepare (spec (48000.0), 20.0f);
        vibrato.setRate (6.0f);
        vibrato.setDepth (1.5f);
        return dsp_test::renderInChunks (10000, chunk, [&] (float* data, int n) { vibrato.process (data, n); }, dsp_test::testInput);
    };

    dsp_test::expectSameInAnyChunking (render);
}
