/*
 * Checks the sine oscillator's level, pitch and starting phase, how its phase counter advances
 * from below zero, and that extreme settings give finite output that is the same for any block
 * size. Phase is counted in cycles and carried from sample to sample, so each case starts with a
 * new oscillator.
 */
#include "DspTestSupport.h"

#include "voices/dsp/WaveformOscillator.h"

#include <limits>

using dsp_test::spec;

TEST (WaveformOscillator, IsAUnitSineAtItsFrequency)
{
    struct Row { double rate; float hz; };
    const Row rows[] { { 44100.0, 440.0f }, { 48000.0, 55.0f }, { 96000.0, 3000.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate);
        WaveformOscillator oscillator;
        oscillator.prepare (spec (row.rate));
        oscillator.setFrequency (row.hz);

        // One second holds a whole number of cycles at each of these frequencies, so the RMS comes
        // to the sine's square root of 0.5 without a partial cycle skewing it.
        std::vector<float> out ((size_t) row.rate);
        oscillator.process (out.data(), (int) out.size());

        EXPECT_EQ (out[0], 0.0f) << "starts at phase 0";
        EXPECT_NEAR (dsp_test::rms (out), std::sqrt (0.5), 1.0e-3);
        EXPECT_NEAR (dsp_test::dominantFrequency (out, row.rate), row.hz, row.hz * 0.001);
    }
}

TEST (WaveformOscillator, APhasePushedBelowZeroClimbsBack)
{
    WaveformOscillator oscillator;
    oscillator.prepare (spec (1000.0));
    oscillator.setFrequency (100.0f);
    // 100 Hz at a rate of 1000 advances 0.1 cycle per sample, so twenty samples make up the two
    // cycles taken off here and the next one reaches 0.1.
    oscillator.pushPhase (-2.0f);

    for (int i = 0; i < 20; ++i)
        oscillator.processSample();

    EXPECT_NEAR (oscillator.getPhase(), 0.0f, 1.0e-5f);
    oscillator.processSample();
    EXPECT_NEAR (oscillator.getPhase(), 0.1f, 1.0e-5f);
}

TEST (WaveformOscillator, StaysFiniteAndMatchesAnyChunking)
{
    const float frequencies[] { -440.0f, 0.0f, 440.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() };

    for (auto f : frequencies)
    {
        SCOPED_TRACE (f);
        auto render = [f] (int chunk)
        {
            WaveformOscillator oscillator;
            oscillator.prepare (spec (48000.0));
            oscillator.setFrequency (f);
            // An infinite push must not leave the phase infinite or NaN, since every later sample
            // is computed from it.
            oscillator.pushPhase (std::numeric_limits<float>::infinity());
            return dsp_test::renderInChunks (4000, chunk, [&] (float* data, int n) { oscillator.process (data, n); });
        };

        // One-sample chunks give the reference, and larger blocks must match it exactly.
        const auto reference = render (1);
        EXPECT_TRUE (dsp_test::finiteAndBounded (reference, 1.0f));

        for (auto chunk : dsp_test::chunkSizes)
            EXPECT_EQ (render (chunk), reference) << chunk;
    }
}
