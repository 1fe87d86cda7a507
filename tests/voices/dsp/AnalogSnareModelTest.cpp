/*
 * Checks the snare model as a sum of five tuned modes plus seeded noise. Sustain holds the modes
 * steady so their gains can be read off the spectrum, and a snappy setting of 0 removes the noise
 * wherever pitch or gain is measured. Fixed seeds make renders repeatable, which the equality and
 * chunking checks rely on. The soft clip is tested directly as a function, and the low levels in
 * the gain test keep the model in its linear part.
 */
#include "DspTestSupport.h"

#include "voices/dsp/AnalogSnareModel.h"
#include "voices/dsp/DrumModelShapes.h"

#include <limits>

using dsp_test::spec;

namespace
{
constexpr float ratios[] { 1.0f, 2.0f, 3.18f, 4.16f, 5.62f };
} // namespace

TEST (AnalogSnareModel, SustainedModesFollowTheToneGains)
{
    // Without snappy there is no noise; accent x decay small keeps the soft
    // clip linear, so each mode's amplitude is gain x accent x decay x 0.25.
    struct Row { float toneSetting; float gains[5]; };
    // For tone 0.2 the sums come to 2.22 for the first mode and 1.35 for the second, with the
    // upper three still silent; at 0.5 all five sound.
    const Row rows[] {
        { 0.0f, { 6.0f, 0.15f, 0.0f, 0.0f, 0.0f } },
        { 0.2f, { 1.5f + 4.5f * 0.4f * 0.4f, 0.15f + 2.0f * 0.6f, 0.0f, 0.0f, 0.0f } },
        { 0.5f, { 1.0f, 1.45f, 1.0f, 1.0f, 1.0f } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.toneSetting);
        AnalogSnareModel snare;
        snare.prepare (spec (48000.0));
        snare.setFrequency (180.0f);
        snare.setTone (row.toneSetting);
        snare.setSnappy (0.0f);
        snare.setAccent (0.2f);
        snare.setDecay (0.1f);
        snare.setSustain (true);

        const auto out = dsp_test::renderSource (snare, 48000);

        for (int i = 0; i < 5; ++i)
        {
            // At tone 0.2 the first mode is 2.22 x 0.2 x 0.1 x 0.25 = 0.0111.
            const auto expected = row.gains[i] * 0.2f * 0.1f * 0.25f;
            // The absolute part of the tolerance is what the modes with gain 0 are held to.
            EXPECT_NEAR (dsp_test::amplitudeAt (out, 180.0 * ratios[i], 48000.0, 0, out.size()), expected, 0.02 * expected + 2.0e-4)
                << "mode " << i;
        }
    }
}

TEST (AnalogSnareModel, ShellRingsAtTheTunedPitch)
{
    struct Row { double rate; float hz; };
    const Row rows[] { { 44100.0, 150.0f }, { 48000.0, 200.0f }, { 48000.0, 320.0f }, { 96000.0, 240.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate);
        AnalogSnareModel snare;
        snare.prepare (spec (row.rate));
        snare.setFrequency (row.hz);
        // Tone 0 gives the lowest mode a gain of 6 against 0.15 for the next, so the dominant
        // frequency is that of the shell and not of an overtone.
        snare.setTone (0.0f);
        snare.setSnappy (0.0f);
        snare.setDecay (0.8f);
        snare.trigger();

        const auto out = dsp_test::renderSource (snare, (int) row.rate);
        EXPECT_NEAR (dsp_test::dominantFrequency (out, row.rate), row.hz, row.hz * 0.01);
    }
}

TEST (AnalogSnareModel, SnappyAddsHalfWaveNoiseThatTheSeedRepeats)
{
    auto renderWith = [] (float snappy, std::uint32_t seed)
    {
        AnalogSnareModel snare;
        snare.prepare (spec (44100.0));
        snare.setSnappy (snappy);
        snare.setSeed (seed);
        snare.trigger();
        return dsp_test::renderSource (snare, 8820);
    };

    // The first two checks need audible noise, as 0.7 x 1.1 is well above 0.05. In the third, 0.04
    // x 1.1 = 0.044 stays below it, so two different seeds must give identical output.
    EXPECT_EQ (renderWith (0.7f, 1), renderWith (0.7f, 1));
    EXPECT_NE (renderWith (0.7f, 1), renderWith (0.7f, 2));
    EXPECT_EQ (renderWith (0.04f, 1), renderWith (0.04f, 2)) << "at or below 0.05 / 1.1 there is no noise part";
}

TEST (AnalogSnareModel, SoftClipMeetsItsLimitsContinuously)
{
    using drum_model_shapes::softClip;
    EXPECT_EQ (softClip (3.0f), 1.0f);
    EXPECT_EQ (softClip (-3.0f), -1.0f);
    // Just inside the limit the curve is already within a millionth of 1, so a signal crossing 3
    // meets no step. The value 50 shows that the output stays flat far beyond it.
    EXPECT_NEAR (softClip (2.999f), 1.0f, 1.0e-6f);
    EXPECT_EQ (softClip (0.0f), 0.0f);
    EXPECT_EQ (softClip (50.0f), 1.0f);
}

TEST (AnalogSnareModel, StaysFiniteOverParameterRanges)
{
    const float hz[] { -10.0f, 0.0f, 30.0f, 200.0f, 2000.0f, 40000.0f, std::numeric_limits<float>::quiet_NaN() };
    const float units[] { -1.0f, 0.0f, 0.3f, 1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN() };
    const float decays[] { -1.0f, 0.0f, 0.5f, 1.0f, 50.0f, std::numeric_limits<float>::infinity() };

    for (auto f : hz)
        for (auto unit : units)
            for (auto decay : decays)
                for (auto sustain : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << f << " Hz, setting " << unit << ", decay " << decay << ", sustain " << sustain);
                    AnalogSnareModel snare;
                    snare.prepare (spec (48000.0));
                    // A fixed seed lets a failing combination be repeated with the same noise.
                    snare.setSeed (7);
                    snare.setFrequency (f);
                    snare.setAccent (unit);
                    snare.setSnappy (unit);
                    snare.setTone (unit);
                    snare.setDecay (decay);
                    snare.setSustain (sustain);

                    std::vector<float> out (5000);
                    // Strikes at samples 0, 1500, 3000 and 4500, the later ones on a model that
                    // may still be ringing or sustained.
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = snare.processSample (i % 1500 == 0);

                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 50.0f));
                }
}

TEST (AnalogSnareModel, BlockRenderingMatchesAnyChunking)
{
    auto renderChunks = [] (int chunk)
    {
        AnalogSnareModel snare;
        snare.prepare (spec (48000.0));
        // Renders with different chunk sizes can only match if their noise does, so each new snare
        // gets the same seed before its trigger.
        snare.setSeed (42);
        snare.trigger();
        return dsp_test::renderInChunks (12000, chunk, [&] (float* data, int n) { snare.process (data, n); });
    };

    dsp_test::expectSameInAnyChunking (renderChunks);
}
