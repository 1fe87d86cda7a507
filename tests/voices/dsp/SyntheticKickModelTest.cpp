/*
 * Renders hits of the kick model and judges them by pitch, level and repeatability. Each test sets
 * up fresh instances: prepare, then the settings, then a trigger or sustain, then rendering. Where
 * two renders are compared, they differ in one setting, the seed or the chunk size alone, so a
 * difference can be put down to it.
 */
#include "DspTestSupport.h"

#include "voices/dsp/SyntheticKickModel.h"

#include <limits>

using dsp_test::spec;


TEST (SyntheticKickModel, SettlesOnTheTunedPitchOnceTheFmEnvelopeHasDecayed)
{
    struct Row { double rate; float hz, fmAmount; };
    const Row rows[] { { 44100.0, 50.0f, 0.0f }, { 44100.0, 70.0f, 0.6f }, { 48000.0, 100.0f, 1.0f }, { 96000.0, 60.0f, 0.3f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate << ", FM " << row.fmAmount);
        SyntheticKickModel kick;
        kick.prepare (spec (row.rate));
        kick.setSeed (3);
        kick.setFrequency (row.hz);
        kick.setFmEnvelopeAmount (row.fmAmount);
        kick.setDirtiness (0.0f);
        kick.setDecay (1.0f);
        kick.setAccent (1.0f);
        kick.trigger();

        // Renders 1.2 seconds and drops the first 0.15, while the FM envelope still bends the
        // pitch; the frequency is measured over the rest. Full decay and no dirtiness keep that
        // tail long and free of noise.
        auto out = dsp_test::renderSource (kick, (int) (row.rate * 1.2));
        out.erase (out.begin(), out.begin() + (long) (row.rate * 0.15));
        EXPECT_NEAR (dsp_test::dominantFrequency (out, row.rate), row.hz, row.hz * 0.01);
    }
}

TEST (SyntheticKickModel, SustainLevelIsTheSquaredDecayTimesAccent)
{
    // Dirtiness 0 and tone 1 leave -vca (-cos), whose extremes for level g are
    // -vca (-1, g) and -vca (1, g), with vca (x, g) = 3y / (2 + |y|) + 0.3 g,
    // y = (x - 0.6) g. Decay settings are clamped to 0..1, then squared.
    auto vca = [] (float x, float g) { const auto y = (x - 0.6f) * g; return 3.0f * y / (2.0f + std::abs (y)) + 0.3f * g; };

    struct Row { float decaySetting, accent, level; };
    // The first row gives 0.5 squared x 1 = 0.25. Setting 1.5 is clamped to 1, which leaves the
    // accent of 0.8 as the level. Setting -1 has to be clamped before it is squared, or it would
    // give 1 instead of silence.
    const Row rows[] { { 0.5f, 1.0f, 0.25f }, { 1.5f, 0.8f, 0.8f }, { 1.0f, 0.5f, 0.5f }, { -1.0f, 1.0f, 0.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "decay " << row.decaySetting << ", accent " << row.accent);
        SyntheticKickModel kick;
        kick.prepare (spec (44100.0));
        kick.setFrequency (100.0f);
        kick.setDirtiness (0.0f);
        kick.setTone (1.0f);
        kick.setDecay (row.decaySetting);
        kick.setAccent (row.accent);
        kick.setSustain (true);

        const auto out = dsp_test::renderSource (kick, 44100);
        // For level 0.25, vca (-1) has y = -0.4 and gives -1.2 / 2.4 + 0.075 = -0.425, so the
        // highest sample is 0.425; vca (1) has y = 0.1 and gives 0.3 / 2.1 + 0.075, so the lowest
        // is about -0.218.
        EXPECT_NEAR (*std::max_element (out.begin(), out.end()), -vca (-1.0f, row.level), 1.0e-3f);
        EXPECT_NEAR (*std::min_element (out.begin(), out.end()), -vca (1.0f, row.level), 1.0e-3f);
    }
}

TEST (SyntheticKickModel, DirtinessFadesOutAsThePitchRises)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto renderWith = [rate] (float hz, float dirtiness)
        {
            SyntheticKickModel kick;
            kick.prepare (spec (rate));
            kick.setSeed (11);
            kick.setFrequency (hz);
            kick.setDirtiness (dirtiness);
            kick.trigger();
            return dsp_test::renderSource (kick, 4410);
        };

        // Gone from an eighth of the rate on, and above 48 kHz from 6 kHz on.
        const auto high = 0.13f * 48000.0f;
        // 6240 Hz lies above both limits, 44100 / 8 = 5512.5 Hz and 6000 Hz, so dirtiness must
        // change no sample there; at 60 Hz it must.
        EXPECT_EQ (renderWith (high, 0.0f), renderWith (high, 1.0f));
        EXPECT_NE (renderWith (60.0f, 0.0f), renderWith (60.0f, 1.0f));
    }
}

TEST (SyntheticKickModel, SeedRepeatsTheNoise)
{
    auto renderWith = [] (std::uint32_t seed)
    {
        SyntheticKickModel kick;
        kick.prepare (spec (48000.0));
        kick.setSeed (seed);
        // Dirtiness brings in the noise; at 0 the two seeds might render alike and the inequality
        // below would have nothing to show.
        kick.setDirtiness (1.0f);
        kick.trigger();
        return dsp_test::renderSource (kick, 9600);
    };

    EXPECT_EQ (renderWith (5), renderWith (5));
    EXPECT_NE (renderWith (5), renderWith (6));
}

TEST (SyntheticKickModel, StaysFiniteOverParameterRanges)
{
    const float hz[] { -10.0f, 0.0f, 20.0f, 80.0f, 5000.0f, 50000.0f, std::numeric_limits<float>::quiet_NaN() };
    const float units[] { -1.0f, 0.0f, 0.4f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN() };

    for (auto f : hz)
        for (auto a : units)
            for (auto b : units)
                for (auto sustain : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << f << " Hz, settings " << a << " / " << b << ", sustain " << sustain);
                    SyntheticKickModel kick;
                    kick.prepare (spec (48000.0));
                    kick.setSeed (1);
                    kick.setFrequency (f);
                    kick.setAccent (a);
                    kick.setTone (b);
                    kick.setDecay (a);
                    kick.setDirtiness (b);
                    kick.setFmEnvelopeAmount (a);
                    kick.setFmEnvelopeDecay (b);
                    kick.setSustain (sustain);

                    std::vector<float> out (5000);
                    // Hits fall on samples 0, 1700 and 3400, so a retrigger of a model that has
                    // already run is covered as well.
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = kick.processSample (i % 1700 == 0);

                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 10.0f));
                }
}

TEST (SyntheticKickModel, BlockRenderingMatchesAnyChunking)
{
    auto renderChunks = [] (int chunk)
    {
        SyntheticKickModel kick;
        kick.prepare (spec (48000.0));
        kick.setSeed (9);
        // Triggered once before the first chunk, so the hit has to live on in the model's state
        // from one process call to the next.
        kick.trigger();
        return dsp_test::renderInChunks (12000, chunk, [&] (float* data, int n) { kick.process (data, n); });
    };

    dsp_test::expectSameInAnyChunking (renderChunks);
}
