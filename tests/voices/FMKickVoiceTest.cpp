/*
 * Renders FMKickVoice offline and measures pitch, sweep, added partials, decay length and
 * retrigger fade, then checks its two fast sine functions directly. Each voice test builds a fresh
 * kick through the shared support code, which sets the parameters before it prepares the voice at
 * 44.1 kHz. The hit comes next and the rendering after it, so sample 0 of a first render is the
 * start of the sound. Windows and limits are therefore plain sample counts, with about 44 samples
 * to the millisecond.
 */
#include "PercussionTestSupport.h"

#include "voices/percussion/FMKickVoice.h"

#include <gtest/gtest.h>

using namespace percussion_test;

namespace
{
// Pure carrier: no FM, no pitch sweep.
std::unique_ptr<FMKickVoice> plainKick (float pitchA, float pitchDepth = 0.0f)
{
    return makePrepared<FMKickVoice> ({ { "voice_fmkick_pitch_a", pitchA },
                                        { "voice_fmkick_fm_amount", 0.0f },
                                        { "voice_fmkick_fm_env_depth", 0.0f },
                                        { "voice_fmkick_pitch_env_depth", pitchDepth },
                                        { "voice_fmkick_decay", 1.0f } });
}

// Counts sign changes between neighbours inside [begin, end). Zero counts as positive, so a sample
// landing exactly on 0 does not make one crossing into two, and a range of fewer than two samples
// gives 0.
int zeroCrossings (const std::vector<float>& x, size_t begin, size_t end)
{
    int n = 0;
    for (auto i = begin + 1; i < end; ++i)
        n += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
    return n;
}
} // namespace

TEST (FMKickVoice, SoundsAtPitchAWhenSweepAndModulationAreOff)
{
    const float pitches[] { 20.0f, 34.0f, 55.0f, 80.0f, 100.0f };

    for (const auto pitch : pitches)
    {
        SCOPED_TRACE (pitch);
        auto kick = plainKick (pitch);
        kick->trigger();
        const auto out = render (*kick, 22050);
        // The first 50 ms are left out to keep the onset from blurring the peak. The other 450 ms
        // resolve roughly 2 Hz, and the 0.25 Hz scan step is well inside the 1 Hz tolerance.
        EXPECT_NEAR (spectralPeak (out, 2205, 22050, 44100.0, 15.0f, 150.0f, 0.25f), pitch, 1.0f);
    }
}

TEST (FMKickVoice, PitchEnvelopeSweepsTowardsPitchA)
{
    struct Row { float depth; bool startsHigher; };
    const Row rows[] { { 2.0f, true }, { 1.0f, true }, { -0.9f, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.depth);
        auto kick = plainKick (60.0f, row.depth);
        kick->trigger();
        const auto out = render (*kick, 44100);
        // Crossings per 50 ms at the hit and half a second later.
        const auto early = zeroCrossings (out, 0, 2205);
        // Every row must arrive at the same 60 Hz here, whichever side it started from: 3 cycles
        // in 50 ms, two crossings each, make 6.
        const auto late = zeroCrossings (out, 22050, 24255);
        EXPECT_NEAR (late, 6, 1);   // 60 Hz over 50 ms
        if (row.startsHigher)
            EXPECT_GT (early, late + 1);
        else
            EXPECT_LT (early, late);
    }
}

TEST (FMKickVoice, FrequencyModulationAddsPartialsAboveTheCarrier)
{
    const auto energyAbove = [] (float fmAmount)
    {
        auto kick = makePrepared<FMKickVoice> ({ { "voice_fmkick_fm_amount", fmAmount },
                                                 { "voice_fmkick_fm_env_depth", 0.0f },
                                                 { "voice_fmkick_pitch_env_depth", 0.0f } });
        kick->trigger();
        const auto out = render (*kick, 8192);
        // First difference: a crude high-pass that weighs upper partials.
        double e = 0.0;
        for (size_t i = 1; i < out.size(); ++i)
            e += (out[i] - out[i - 1]) * (out[i] - out[i - 1]);
        return e;
    };

    // The two runs differ in the FM amount alone and share a seed, so the extra energy can only
    // come from the modulation.
    EXPECT_GT (energyAbove (1.0f), 4.0 * energyAbove (0.0f));
}

TEST (FMKickVoice, AmplitudeDecayFollowsTheCubicMapping)
{
    // For decay 0.8, 409.6 ms is about 18063 samples; 2.3 % more gives 18474, and the 1 ms attack
    // brings the total near 18520, just past activeAt.
    struct Row { float decay; int activeAt; int idleBy; };
    // The attack ends one step past 1 (at 1 + 1/44), so each decay runs about 2 % long.
    const Row rows[] {
        { 0.0f, 44, 140 },            // 1 ms attack + 1 ms floor
        { 0.5f, 4500, 4700 },         // 800 * 0.125 = 100 ms
        { 0.8f, 18500, 19000 },       // 409.6 ms
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.decay);
        auto kick = makePrepared<FMKickVoice> ({ { "voice_fmkick_decay", row.decay } });
        kick->trigger();
        // A voice that never goes idle returns the limit of 100000, which is above every idleBy
        // and so fails.
        const auto lasted = samplesUntilIdle (*kick, 100000);
        EXPECT_GT (lasted, row.activeAt);
        EXPECT_LE (lasted, row.idleBy);
    }
}

TEST (FMKickVoice, RetriggerFadesOutOnceAndRestartsOnce)
{
    auto kick = makePrepared<FMKickVoice>();
    kick->trigger();
    render (*kick, 4410);

    // No sample is rendered between these hits, so all three meet the same moment of the sounding
    // voice and must share one fade-out.
    kick->trigger();
    kick->trigger();
    kick->trigger();

    juce::AudioBuffer<float> one (2, 1);
    std::vector<float> gains;

    // The fade-out and fade-in take about 44 + 55 samples, so 200 leaves as many again in which a
    // second dip would show.
    for (int i = 0; i < 200; ++i)
    {
        one.clear();
        kick->render (one);
        gains.push_back (kick->getDeclickGain());
    }

    // Down to 0 over the 1 ms fade-out, then up over 1.25 ms, and no second dip.
    const auto bottom = (size_t) std::distance (gains.begin(), std::min_element (gains.begin(), gains.end()));
    EXPECT_EQ (gains[bottom], 0.0f);
    EXPECT_NEAR ((double) bottom, 44.0, 2.0);

    for (auto i = bottom + 1; i < gains.size(); ++i)
        ASSERT_GE (gains[i], gains[i - 1]) << "sample " << i;

    EXPECT_EQ (gains.back(), 1.0f);
    EXPECT_FALSE (kick->isFadingOut());
}

TEST (FMKickVoice, FastSinesMatchTheSineAndSilenceBadPhases)
{
    const float phases[] { 0.0f, 0.3f, 1.5707964f, 3.0f, 3.1415926f, 4.0f, 6.2f };

    for (const auto x : phases)
    {
        SCOPED_TRACE (x);
        // A ninth-order Taylor series is off by up to pi^11 / 11! near +-pi.
        EXPECT_NEAR (FMKickVoice::fastSinePositive (x), std::sin (x), 7.5e-3f);
        // Whole turns are added or taken away, so the wrapping has to work for phases far above
        // and far below the base range.
        EXPECT_NEAR (FMKickVoice::fastSineWrapped (x + 6.2831853f * 3.0f), std::sin (x), 7.5e-3f);
        EXPECT_NEAR (FMKickVoice::fastSineWrapped (x - 6.2831853f * 5.0f), std::sin (x), 7.5e-3f);
    }

    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (const auto x : bad)
    {
        EXPECT_EQ (FMKickVoice::fastSinePositive (x), 0.0f);
        EXPECT_EQ (FMKickVoice::fastSineWrapped (x), 0.0f);
    }
}
