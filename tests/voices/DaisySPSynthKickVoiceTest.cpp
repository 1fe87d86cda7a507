/*
 * Measures the kick from its rendered output: its pitch with frequency modulation and dirtiness
 * turned down, and the level around a second trigger that arrives while the first hit still
 * sounds.
 */
#include "PercussionVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;

TEST (DaisySPSynthKickVoice, SoundsAtItsFrequency)
{
    for (const auto hz : { 50.0f, 90.0f, 150.0f })
    {
        SCOPED_TRACE (hz);
        auto voice = makePrepared ("DaisySPSynthKick", { { "voice_daisysp_synthkick_freq", hz },
                                                         { "voice_daisysp_synthkick_fm_env_amt", 0.0f },
                                                         { "voice_daisysp_synthkick_dirtiness", 0.0f },
                                                         { "voice_daisysp_synthkick_decay", 1.0f } },
                                   48000.0);
        const auto output = render (*voice, 48000, 32);
        // Leaves out the first 50 ms, where the attack is, and ends at 0.7 s.
        const std::vector<float> body (output.left.begin() + 2400, output.left.begin() + 33600);
        EXPECT_NEAR (dsp_test::dominantFrequency (body, 48000.0, 20.0), hz, hz * 0.05);
    }
}

TEST (DaisySPSynthKickVoice, RetriggerFadesTheKickOutBeforeTheNextHit)
{
    // trigger ......... trigger | 1 ms fade to 0 | new hit under a 1.25 ms fade-in
    constexpr int second = 4800;
    auto voice = makePrepared ("DaisySPSynthKick", {}, 48000.0);
    const auto output = render (*voice, 9600, 32, 2, { 0, second });

    const auto before = peak (output.left, second - 480, second);
    ASSERT_GT (before, 0.01f);
    // Offset 47 is the last sample of the 48-sample fade, so little may be left of the old hit.
    EXPECT_LT (std::abs (output.left[(size_t) second + 47]), 0.05f * before);
    EXPECT_LE (peak (output.left, second + 24, second + 48), peak (output.left, second, second + 24));
    // From offset 60 the 1.25 ms fade-in has had its time.
    EXPECT_GT (peak (output.left, second + 60, second + 2400), 0.5f * peak (output.left, 0, 2400));
}
