/*
 * Measures the kick's pitch on a stretch of rendered sound, and its length by running it until
 * quiet and comparing with the decay setting.
 */
#include "PercussionVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;

TEST (DaisySPAnalogKickVoice, SoundsAtItsFrequency)
{
    for (const auto hz : { 45.0f, 80.0f, 160.0f })
    {
        SCOPED_TRACE (hz);
        auto voice = makePrepared ("DaisySPAnalogKick", { { "voice_analogkick_freq", hz }, { "voice_analogkick_decay", 1.0f },
                                                          { "voice_analogkick_attack_fm", 0.0f },
                                                          { "voice_analogkick_self_fm", 0.0f } },
                                   48000.0);
        const auto output = render (*voice, 48000, 32);
        // Dropping the first 2400 samples (50 ms) keeps the onset out of the pitch estimate, and
        // 33600 is still inside the 48000-sample decay.
        const std::vector<float> body (output.left.begin() + 2400, output.left.begin() + 33600);

        EXPECT_NEAR (dsp_test::dominantFrequency (body, 48000.0, 20.0), hz, hz * 0.05);
        EXPECT_EQ (output.left, output.right);
    }
}

TEST (DaisySPAnalogKickVoice, EnvelopeEndsTheSoundAfterAttackAndDecay)
{
    for (const auto decay : { 0.1f, 0.4f, 1.0f })
    {
        SCOPED_TRACE (decay);
        auto voice = makePrepared ("DaisySPAnalogKick", { { "voice_analogkick_decay", decay } }, 48000.0);
        // Decay is in seconds here: 0.4 means 19200 samples after the 48 of attack.
        expectEnvelopeLength (samplesUntilQuiet (*voice, 96000), 48.0, decay * 48000.0);
    }
}
