/*
 * Checks a pair of sine operators, one shifting the phase of the other, against spectra that FM
 * theory predicts. The tests prepare fresh pairs, set them up, render, and then either measure
 * single spectral lines or compare whole buffers bit for bit. The spectral checks render one
 * second at 48 kHz, so whole-number frequencies fit in whole cycles and do not leak into their
 * neighbours.
 */
#include "DspTestSupport.h"

#include "voices/dsp/FmOperatorPair.h"

#include <limits>

using dsp_test::spec;


TEST (FmOperatorPair, PlaysA440CarrierModulatedAt880AfterPrepare)
{
    // All energy sits on the lines 440 + k x 880 Hz (folded at 0 Hz), none
    // between them.
    FmOperatorPair pair;
    pair.prepare (spec (48000.0));

    const auto out = dsp_test::renderSource (pair, 48000);
    double strongest = 0.0;

    // Negative k gives the lower sidebands, whose negative frequencies fold back: k = -1 is 440 -
    // 880 = -440, which lands on the carrier again.
    for (int k = -12; k <= 12; ++k)
        strongest = std::max (strongest, dsp_test::amplitudeAt (out, std::abs (440.0 + 880.0 * k), 48000.0, 0, out.size()));

    EXPECT_GT (strongest, 0.1);

    // With lines only on odd multiples of 440 Hz, 880, 1760 and 5280 (2, 4 and 12 times 440) must
    // be silent, as must 660, which is no multiple at all.
    for (auto between : { 660.0, 880.0, 1760.0, 5280.0 })
        EXPECT_LT (dsp_test::amplitudeAt (out, between, 48000.0, 0, out.size()), 0.005) << between;
}

TEST (FmOperatorPair, SidebandsFollowTheBesselFunctionsOfTheIndex)
{
    // Each sample pushes the carrier's phase by index x modulator, so the
    // peak phase deviation is index / (2 sin (w / 2)) cycles for a modulator
    // at w radians per sample; line n carries J_n of that deviation in radians.
    struct Row { float hz, ratio, indexSetting; };
    // These ratios keep the folded lower sidebands off the measured lines. In the first row 440 -
    // 1320 folds to 880, clear of 440, 1760 and 3080; a ratio of 2 would fold one onto the carrier
    // and spoil its Bessel value.
    const Row rows[] { { 440.0f, 3.0f, 0.05f }, { 300.0f, 4.0f, 0.1f }, { 1000.0f, 2.5f, 0.2f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz, ratio " << row.ratio << ", index " << row.indexSetting);
        FmOperatorPair pair;
        pair.prepare (spec (48000.0));
        pair.setFrequency (row.hz);
        pair.setRatio (row.ratio);
        pair.setIndex (row.indexSetting);

        const auto out = dsp_test::renderSource (pair, 48000);
        const auto modulatorHz = (double) row.hz * row.ratio;
        const auto w = juce::MathConstants<double>::twoPi * modulatorHz / 48000.0;
        // The factor 0.2 is the scaling that setIndex applies to its argument. For the first row w
        // is 0.173, so beta = 2 pi x 0.01 / 0.1726, about 0.36.
        const auto beta = juce::MathConstants<double>::twoPi * row.indexSetting * 0.2 / (2.0 * std::sin (w / 2.0));

        for (int n = 0; n <= 2; ++n)
        {
            const auto measured = dsp_test::amplitudeAt (out, row.hz + n * modulatorHz, 48000.0, 0, out.size());
            EXPECT_NEAR (measured, std::abs (std::cyl_bessel_j ((double) n, beta)), 0.01) << "line " << n;
        }
    }
}

TEST (FmOperatorPair, SettersStoreMagnitudesAndAFifthOfTheIndex)
{
    FmOperatorPair pair;
    pair.prepare (spec (48000.0));
    pair.setFrequency (-220.0f);
    pair.setRatio (-3.0f);
    pair.setIndex (5.0f);

    EXPECT_EQ (pair.getFrequency(), 220.0f);
    EXPECT_EQ (pair.getRatio(), 3.0f);
    EXPECT_EQ (pair.getIndex(), 1.0f);

    pair.setIndex (0.0f);
    const auto out = dsp_test::renderSource (pair, 48000);
    EXPECT_NEAR (dsp_test::dominantFrequency (out, 48000.0), 220.0, 0.5);
    EXPECT_NEAR (dsp_test::rms (out), std::sqrt (0.5), 1.0e-3) << "no index, a plain sine";
}

TEST (FmOperatorPair, SettingTheSameTuningAgainKeepsThePhases)
{
    FmOperatorPair a, b;
    a.prepare (spec (44100.0));
    b.prepare (spec (44100.0));
    a.setFrequency (330.0f);
    b.setFrequency (330.0f);

    std::vector<float> outA (4000), outB (4000);
    for (size_t i = 0; i < outA.size(); ++i)
    {
        // The ratio of 2 is the one a prepared pair already has, so b repeats its own tuning
        // before every sample. A setter that restarted a phase would part the two outputs.
        b.setFrequency (330.0f);
        b.setRatio (2.0f);
        outA[i] = a.processSample();
        outB[i] = b.processSample();
    }

    EXPECT_EQ (outA, outB);
}

TEST (FmOperatorPair, StaysFiniteAndMatchesAnyChunking)
{
    const float values[] { -1.0e9f, -3.0f, 0.0f, 1.5f, 1.0e9f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity() };

    for (auto value : values)
    {
        SCOPED_TRACE (value);
        auto renderChunks = [value] (int chunk)
        {
            FmOperatorPair pair;
            pair.prepare (spec (48000.0));
            pair.setFrequency (value);
            pair.setRatio (value);
            pair.setIndex (value);
            // A new pair for each chunk size starts from the same state, so a difference can come
            // only from how the block was split.
            return dsp_test::renderInChunks (4000, chunk, [&] (float* data, int n) { pair.process (data, n); });
        };

        const auto reference = renderChunks (1);
        EXPECT_TRUE (dsp_test::finiteAndBounded (reference, 1.0f));

        for (auto chunk : dsp_test::chunkSizes)
            EXPECT_EQ (renderChunks (chunk), reference) << chunk;
    }
}
