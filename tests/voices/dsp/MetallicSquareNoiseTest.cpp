/*
 * Checks a noise source that sums six square waves running at different multiples of one base
 * frequency, given in cycles per sample. Its output can take only seven values, so the tests
 * collect the set of levels that occur, or their average, instead of comparing waveforms. The
 * remaining checks cover the starting state, the cap on fast squares, and odd frequencies.
 */
#include "DspTestSupport.h"

#include "voices/dsp/MetallicSquareNoise.h"

#include <limits>
#include <numeric>
#include <set>

TEST (MetallicSquareNoise, LevelsCountTheSquaresInTheirUpperHalf)
{
    // 0 to 6 squares high give -1, -0.67, -0.34, -0.01, 0.32, 0.65, 0.98.
    MetallicSquareNoise noise;
    std::set<float> levels;

    for (int i = 0; i < 200000; ++i)
        levels.insert (noise.processSample (0.0123f));

    std::set<float> expected;
    // Set equality on floats is exact, so these levels must match the output to the last bit, and
    // all seven must turn up during the run.
    for (int count = 0; count <= 6; ++count)
        expected.insert ((float) count * 0.33f - 1.0f);

    EXPECT_EQ (levels, expected);
}

TEST (MetallicSquareNoise, AveragesToTheMeanOfSixHalfDutySquares)
{
    MetallicSquareNoise noise;
    std::vector<float> out (480000);
    noise.process (out.data(), (int) out.size(), 0.01f);

    // The start value 0.0 makes the sum run in double; an integer 0 would truncate at each step.
    // The expected mean is 3 x 0.33 - 1 = -0.01.
    const auto mean = std::accumulate (out.begin(), out.end(), 0.0) / (double) out.size();
    EXPECT_NEAR (mean, 6 * 0.5 * 0.33 - 1.0, 0.01);
}

TEST (MetallicSquareNoise, StartsLowAndStaysThereWithoutFrequency)
{
    MetallicSquareNoise noise;
    // The fastest square would step by 0.25 x 2.536 = 0.634, past half a cycle, but the cap of
    // 0.499 keeps it low on this first sample.
    EXPECT_EQ (noise.processSample (0.25f), -1.0f) << "no phase has crossed half a cycle yet";

    noise.reset();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (noise.processSample (0.0f), -1.0f);
}

TEST (MetallicSquareNoise, StepsAreCappedJustBelowHalfACycle)
{
    // From 0.499 / 2.536 on the highest square is capped, and from 0.4 every
    // square but the first: the six squares then move in step, so the output
    // takes only the levels of 0, 1, 5 or 6 squares high.
    MetallicSquareNoise noise;
    std::set<float> levels;

    for (int i = 0; i < 10000; ++i)
        levels.insert (noise.processSample (0.42f));

    // The first square steps by 0.42 and the other five by the capped 0.499. Those five are high
    // or low together, so 2, 3 or 4 squares high cannot occur.
    const std::set<float> expected { -1.0f, 0.33f - 1.0f, 5 * 0.33f - 1.0f, 6 * 0.33f - 1.0f };
    EXPECT_EQ (levels, expected);
}

TEST (MetallicSquareNoise, StaysFiniteAndMatchesAnyChunking)
{
    const float frequencies[] { -10.0f, -0.3f, 0.0f, 0.05f, 0.49f, 3.0f, 1.0e20f, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity() };

    for (auto f : frequencies)
    {
        SCOPED_TRACE (f);
        auto render = [f] (int chunk)
        {
            MetallicSquareNoise noise;
            return dsp_test::renderInChunks (5000, chunk, [&] (float* data, int n) { noise.process (data, n, f); });
        };

        const auto reference = render (1);
        EXPECT_TRUE (dsp_test::finiteAndBounded (reference, 1.0f));

        for (auto chunk : dsp_test::chunkSizes)
            EXPECT_EQ (render (chunk), reference) << chunk;
    }
}
