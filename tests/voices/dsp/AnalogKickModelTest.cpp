/*
 * Strikes or sustains the kick model and measures its output by peak and dominant frequency. The
 * pitch tests begin with a setup that has both pitch modulations off, so the body can be compared
 * with the frequency it was given. Clamping is checked by comparing whole renders for equality,
 * which works because equal settings give equal samples. A sweep of extreme settings and a
 * comparison of chunk sizes close the set.
 */
#include "DspTestSupport.h"

#include "voices/dsp/AnalogKickModel.h"

#include <limits>

using dsp_test::spec;

namespace
{

// No pitch modulation, so the body rings at the tuned frequency.
void makePlain (AnalogKickModel& kick, double rate, float hz)
{
    // The rate has to be known before the frequency is set, because the frequency is limited to
    // half of it.
    kick.prepare (spec (rate));
    kick.setFrequency (hz);
    kick.setAttackFmAmount (0.0f);
    kick.setSelfFmAmount (0.0f);
    kick.setDecay (0.9f);
    kick.setAccent (0.8f);
    kick.setTone (0.5f);
}
} // namespace

TEST (AnalogKickModel, IsSilentUntilTriggered)
{
    AnalogKickModel kick;
    kick.prepare (spec (44100.0));

    // The comparison with zero is exact: an untriggered kick gives true silence, not merely a low
    // level. The check after the trigger shows that the same instance can sound.
    for (auto x : dsp_test::renderSource (kick, 4410))
        ASSERT_EQ (x, 0.0f);

    kick.trigger();
    EXPECT_GT (dsp_test::peak (dsp_test::renderSource (kick, 4410)), 0.01f);
}

TEST (AnalogKickModel, BodyRingsAtTheTunedPitch)
{
    struct Row { double rate; float hz; };
    const Row rows[] { { 44100.0, 45.0f }, { 44100.0, 60.0f }, { 48000.0, 80.0f }, { 48000.0, 120.0f }, { 96000.0, 50.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz at " << row.rate);
        AnalogKickModel kick;
        makePlain (kick, row.rate, row.hz);
        kick.trigger();

        auto out = dsp_test::renderSource (kick, (int) row.rate * 2);
        // Drops the first 50 ms, 2205 samples at 44.1 kHz, so the strike does not disturb the
        // pitch estimate of the ringing body.
        out.erase (out.begin(), out.begin() + (long) (row.rate * 0.05));
        EXPECT_NEAR (dsp_test::dominantFrequency (out, row.rate), row.hz, row.hz * 0.01);
    }
}

TEST (AnalogKickModel, SelfModulationRaisesThePitch)
{
    AnalogKickModel plain, modulated;
    makePlain (plain, 48000.0, 50.0f);
    makePlain (modulated, 48000.0, 50.0f);
    // Has to follow makePlain, which sets this amount to 0. It is the only setting in which the
    // two kicks differ.
    modulated.setSelfFmAmount (1.0f);
    plain.trigger();
    modulated.trigger();

    auto a = dsp_test::renderSource (plain, 96000), b = dsp_test::renderSource (modulated, 96000);
    // For a body tuned to 50 Hz the modulated kick has to come out above about 60 Hz, well clear
    // of the 1 % error allowed for the plain pitch.
    EXPECT_GT (dsp_test::dominantFrequency (b, 48000.0), dsp_test::dominantFrequency (a, 48000.0) * 1.2);
}

TEST (AnalogKickModel, SustainHoldsASineOfDecayTimesAccent)
{
    // Tone 1 opens the tone low-pass fully, so the output is the body itself:
    // amplitude (setting - 0.1) x 2.22 x accent at exactly the tuned pitch.
    struct Row { float decaySetting, accent, amplitude; };
    // 0.55 with accent 0.5 gives 0.45 x 2.22 x 0.5 = 0.4995, and 0.1 gives silence. A setting of 5
    // counts as 2, so its factor is 1.9 and not 4.9.
    const Row rows[] { { 1.0f, 1.0f, 1.998f }, { 0.55f, 0.5f, 0.4995f }, { 0.1f, 1.0f, 0.0f }, { 5.0f, 0.5f, 0.5f * 1.9f * 2.22f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "decay " << row.decaySetting << ", accent " << row.accent);
        AnalogKickModel kick;
        makePlain (kick, 44100.0, 100.0f);
        kick.setTone (1.0f);
        kick.setDecay (row.decaySetting);
        kick.setAccent (row.accent);
        // No trigger follows: sustain alone makes the body sound.
        kick.setSustain (true);

        auto out = dsp_test::renderSource (kick, 44100);
        // The small absolute part leaves the silent row a tolerance, since 1 % of zero is zero.
        EXPECT_NEAR (dsp_test::peak (out), row.amplitude, 0.01f * row.amplitude + 1.0e-6f);

        // Silence has no dominant frequency to measure.
        if (row.amplitude > 0.0f)
        {
            EXPECT_NEAR (dsp_test::dominantFrequency (out, 44100.0), 100.0, 1.0);
        }
    }
}

TEST (AnalogKickModel, FrequenciesAreClampedToHalfTheRate)
{
    // 30000 Hz at 44.1 kHz is stored as half the rate, like 22050 Hz; a
    // negative frequency as 0, like 0 Hz, which still renders finite output.
    auto renderAt = [] (float hz)
    {
        AnalogKickModel kick;
        kick.prepare (spec (44100.0));
        kick.setFrequency (hz);
        kick.trigger();
        return dsp_test::renderSource (kick, 8000);
    };

    // Compares all 8000 samples exactly, so the clamped value has to behave like the limit itself
    // in everything derived from it.
    EXPECT_EQ (renderAt (30000.0f), renderAt (22050.0f));
    EXPECT_EQ (renderAt (-1.0f), renderAt (0.0f));
    EXPECT_TRUE (dsp_test::finiteAndBounded (renderAt (0.0f), 50.0f));
}

TEST (AnalogKickModel, StaysFiniteOverParameterRanges)
{
    const float hz[] { -50.0f, 0.0f, 1.0f, 20.0f, 55.0f, 400.0f, 30000.0f, std::numeric_limits<float>::quiet_NaN() };
    const float units[] { -1.0f, 0.0f, 0.5f, 1.0f, 4.0f, std::numeric_limits<float>::quiet_NaN() };
    const float amounts[] { -10.0f, 0.0f, 0.5f, 1.0f, 100.0f };

    for (auto f : hz)
        for (auto unit : units)
            for (auto amount : amounts)
                for (auto sustain : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << f << " Hz, setting " << unit << ", amount " << amount << ", sustain " << sustain);
                    AnalogKickModel kick;
                    kick.prepare (spec (48000.0));
                    kick.setFrequency (f);
                    // One value drives accent, tone and decay together, which keeps the sweep at
                    // 480 combinations.
                    kick.setAccent (unit);
                    kick.setTone (unit);
                    kick.setDecay (unit);
                    kick.setAttackFmAmount (amount);
                    kick.setSelfFmAmount (amount);
                    kick.setSustain (sustain);

                    std::vector<float> out (6000);
                    // Triggers at samples 0, 2000 and 4000, so the later strikes reach a model
                    // that already carries state from the earlier ones.
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = kick.processSample (i % 2000 == 0);

                    // The bound is far above the body's level of about 2, so it catches a runaway
                    // filter or a NaN and says nothing about loudness.
                    ASSERT_TRUE (dsp_test::finiteAndBounded (out, 50.0f));
                }
}

TEST (AnalogKickModel, BlockRenderingMatchesAnyChunking)
{
    auto renderChunks = [] (int chunk)
    {
        // A new kick for each chunk size gives the renders the same starting state, so a
        // difference can only come from where the blocks are cut.
        AnalogKickModel kick;
        kick.prepare (spec (48000.0));
        kick.setFrequency (52.0f);
        kick.setAccent (0.9f);
        kick.trigger();
        return dsp_test::renderInChunks (24000, chunk, [&] (float* data, int n) { kick.process (data, n); });
    };

    dsp_test::expectSameInAnyChunking (renderChunks);
}
