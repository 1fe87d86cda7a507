/*
 * Measures the kick's noise source statistically, then checks that a seed repeats it whatever the
 * chunk size.
 */
#include "DspTestSupport.h"

#include "voices/dsp/SyntheticKickNoise.h"

TEST (SyntheticKickNoise, IsBandLimitedZeroMeanNoise)
{
    // Uniform 0..1 noise, low-passed and then with its own slower low-pass
    // taken away: the mean goes to zero and the level stays small.
    SyntheticKickNoise noise;
    noise.setSeed (17);

    std::vector<float> out (96000);
    noise.process (out.data(), (int) out.size());

    double mean = 0.0;
    // The first 4800 samples are left out here and in the level below: until the slower low-pass
    // has settled on the noise's mean of 0.5, part of that offset remains.
    for (size_t i = 4800; i < out.size(); ++i)
        mean += out[i];

    mean /= (double) (out.size() - 4800);
    EXPECT_NEAR (mean, 0.0, 0.005);

    const auto level = dsp_test::rms (out, 4800);
    EXPECT_GT (level, 0.02);
    EXPECT_LT (level, 0.2);
    EXPECT_TRUE (dsp_test::finiteAndBounded (out, 1.0f));
}

TEST (SyntheticKickNoise, SeedRepeatsAndChunkingDoesNotMatter)
{
    auto renderChunks = [] (int chunk, std::uint32_t seed)
    {
        SyntheticKickNoise noise;
        noise.setSeed (seed);
        return dsp_test::renderInChunks (4000, chunk, [&] (float* data, int n) { noise.process (data, n); });
    };

    // Rendered one sample at a time, this is the reference for the other chunk sizes.
    const auto reference = renderChunks (1, 4);
    EXPECT_NE (renderChunks (1, 5), reference);

    for (auto chunk : dsp_test::chunkSizes)
        EXPECT_EQ (renderChunks (chunk, 4), reference) << chunk;
}
