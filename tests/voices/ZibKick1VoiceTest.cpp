/*
 * Builds the voice through the shared test support at 48 kHz and checks its pitch, its pitch sweep
 * and its length. The first two tests switch off the settings that would colour the tone, so that
 * a frequency can be read from the left channel; the last leaves all but the decay at their
 * defaults and counts samples until the voice is idle.
 */
#include "PercussionVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;

TEST (ZibKick1Voice, PlainShapeIsASineAtThePitch)
{
    for (const auto hz : { 40.0f, 75.0f, 200.0f })
    {
        SCOPED_TRACE (hz);
        auto voice = makePrepared ("ZibKick1Voice", { { "voice_zibkick1_pitch", hz }, { "voice_zibkick1_shape", 0.0f },
                                                      { "voice_zibkick1_grit", 0.0f }, { "voice_zibkick1_drive", 0.0f },
                                                      { "voice_zibkick1_pitch_env_depth", 0.0f },
                                                      { "voice_zibkick1_decay", 1.0f } },
                                   48000.0);
        const auto output = render (*voice, 48000, 32);
        // The tolerance is 1 % of the pitch, so 0.4 Hz at 40 Hz and 2 Hz at 200 Hz.
        EXPECT_NEAR (dsp_test::dominantFrequency (output.left, 48000.0, 20.0), hz, hz * 0.01);
    }
}

TEST (ZibKick1Voice, PitchEnvelopeStartsTheHitHigher)
{
    // depth 1 starts at twice the pitch; its frequency falls back within the hit.
    auto voice = makePrepared ("ZibKick1Voice", { { "voice_zibkick1_pitch", 100.0f }, { "voice_zibkick1_shape", 0.0f },
                                                  { "voice_zibkick1_grit", 0.0f }, { "voice_zibkick1_drive", 0.0f },
                                                  { "voice_zibkick1_pitch_env_depth", 1.0f },
                                                  { "voice_zibkick1_pitch_env_decay", 0.1f }, { "voice_zibkick1_decay", 1.0f } },
                               48000.0);
    const auto output = render (*voice, 48000, 32);
    auto crossings = [&output] (size_t begin, size_t end)
    {
        int n = 0;
        // Zero counts as positive, so a sample landing exactly on it cannot count one crossing
        // twice; a sine gives two crossings a cycle.
        for (auto i = begin + 1; i < end; ++i)
            n += (output.left[i - 1] < 0.0f) != (output.left[i] < 0.0f) ? 1 : 0;
        return n;
    };

    // 0..20 ms: well above 100 Hz (4 crossings), from 200 Hz down; 200..400 ms: 100 Hz (40).
    EXPECT_GE (crossings (0, 960), 6);
    EXPECT_NEAR (crossings (9600, 19200), 40, 2);
}

TEST (ZibKick1Voice, EndsWhenTheLinearDecayReachesZero)
{
    struct Row { float decay; double seconds; };
    // Decays below 0.02 s are held to that floor: 0 and 0.01 both last 960 samples, while 0.1
    // lasts 4800.
    const Row rows[] { { 0.0f, 0.02 }, { 0.01f, 0.02 }, { 0.1f, 0.1 }, { 0.5f, 0.5 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.decay);
        auto voice = makePrepared ("ZibKick1Voice", { { "voice_zibkick1_decay", row.decay } }, 48000.0);
        EXPECT_NEAR (samplesUntilIdle (*voice, 96000), row.seconds * 48000.0, 3.0);
    }
}
