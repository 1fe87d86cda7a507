/*
 * Checks that a DC blocker removes a constant, leaves audio nearly untouched and never amplifies,
 * by measuring its output for constants and sinusoids. State carries over from call to call, so
 * each measurement first waits for the filter's start to fade.
 */
#include "DspTestSupport.h"

#include "voices/dsp/DcBlocker.h"

TEST (DcBlocker, ConstantInputFallsByThePolePerSample)
{
    DcBlocker blocker;
    blocker.reset();

    // With the pole at 0.99, an input gain of (1 + 0.99) / 2 = 0.995 gives exactly 1 at the
    // Nyquist frequency. After 2000 more samples the constant has shrunk to about 2e-9.
    EXPECT_FLOAT_EQ (blocker.processSample (1.0f), 0.995f);
    EXPECT_FLOAT_EQ (blocker.processSample (1.0f), 0.995f * 0.99f);
    EXPECT_FLOAT_EQ (blocker.processSample (1.0f), 0.995f * 0.99f * 0.99f);

    for (int i = 0; i < 2000; ++i)
        blocker.processSample (1.0f);

    EXPECT_LT (std::abs (blocker.processSample (1.0f)), 1.0e-6f);
}

TEST (DcBlocker, NeverLiftsAFrequencyAndPassesWhatLiesAboveItsCorner)
{
    // Inside a feedback loop a gain above 1 anywhere makes the loop grow
    // there: the steady gain stays at or below 1 up to the Nyquist frequency.
    struct Row { double cornerHz; double hz; double lowest; };
    const Row rows[] { { 0.0, 0.0, 0.0 },        // the default corner
                       { 70.0, 700.0, 0.99 }, { 70.0, 5000.0, 0.999 }, { 70.0, 24000.0, 0.999 },
                       { 0.25, 40.0, 0.9999 }, { 0.25, 24000.0, 0.9999 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "corner " << row.cornerHz << " Hz, " << row.hz << " Hz");
        DcBlocker blocker;
        if (row.cornerHz > 0.0)
            blocker.setCutoff (row.cornerHz, 48000.0);

        const auto hz = row.hz > 0.0 ? row.hz : 24000.0;
        const auto w = juce::MathConstants<double>::twoPi * hz / 48000.0;
        double loudest = 0.0;

        // Long enough for the slowest corner's start to have died away.
        for (int i = 0; i < 400000; ++i)
        {
            const auto y = blocker.processSample ((float) std::cos (w * i));
            // Only the last 48000 samples count. The 352000 before them last 7.3 seconds, over 11
            // time constants of a 0.25 Hz corner.
            if (i >= 352000)
                loudest = std::max (loudest, (double) std::abs (y));
        }

        EXPECT_LE (loudest, 1.0 + 1.0e-6);
        EXPECT_GE (loudest, row.lowest);
    }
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
    // The sine alone has an RMS of 0.707; with the 0.5 offset still present it would be sqrt
    // (0.75), about 0.866.
    EXPECT_NEAR (dsp_test::rms (reference, 3000), std::sqrt (0.5), 0.02);

    for (auto chunk : dsp_test::chunkSizes)
        EXPECT_EQ (render (chunk), reference) << chunk;
}
