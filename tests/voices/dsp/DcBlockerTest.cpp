#include "DspTestSupport.h"

#include "voices/dsp/DcBlocker.h"

TEST (DcBlocker, ConstantInputFallsByTheFactorPerSample)
{
    DcBlocker blocker;
    blocker.reset();

    EXPECT_FLOAT_EQ (blocker.processSample (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (blocker.processSample (1.0f), 0.99f);
    EXPECT_FLOAT_EQ (blocker.processSample (1.0f), 0.9801f);

    for (int i = 0; i < 2000; ++i)
        blocker.processSample (1.0f);

    EXPECT_LT (std::abs (blocker.processSample (1.0f)), 1.0e-6f);
}

TEST (DcBlocker, PassesAudioAndMatchesAnyChunking)
{
    auto render = [] (int chunk)
    {
        DcBlocker blocker;
        blocker.reset();
        return dsp_test::renderInChunks (6000, chunk, [&] (float* data, int n) { blocker.process (data, n); },
                                         [] (int i) { return 0.5f + std::sin ((float) i * 0.2f); });
    };

    const auto reference = render (1);
    EXPECT_NEAR (dsp_test::rms (reference, 3000), std::sqrt (0.5), 0.02);

    for (auto chunk : dsp_test::chunkSizes)
        EXPECT_EQ (render (chunk), reference) << chunk;
}
