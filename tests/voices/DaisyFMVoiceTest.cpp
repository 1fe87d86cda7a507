/*
 * Tests the FM voice through its rendered output at 48 kHz. With the index at 0 the carriers are
 * bare sines, so pitch, level and stereo placement can be measured directly. The remaining tests
 * cover the envelope's length and what happens when triggers arrive while a retriggered sound is
 * still fading out.
 */
#include "PercussionVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;

namespace
{
std::vector<float> slice (const std::vector<float>& x, size_t begin, size_t end)
{
    // Copies the half-open range [begin, end); end must not exceed the size of x.
    return { x.begin() + (std::ptrdiff_t) begin, x.begin() + (std::ptrdiff_t) end };
}
} // namespace

TEST (DaisyFMVoice, OneUnisonVoiceWithoutIndexIsACentredSineAtThePitch)
{
    // Detune and spread do nothing with one pair.
    auto voice = makePrepared ("DaisyFM", { { "voice_daisyfm_index", 0.0f }, { "voice_daisyfm_index_env_depth", 1.0f },
                                            { "voice_daisyfm_volume", 1.0f }, { "voice_daisyfm_decay", 1500.0f },
                                            { "voice_daisyfm_unison_detune", 300.0f }, { "voice_daisyfm_unison_spread", 1.0f } },
                               48000.0);
    // A decay of 1500 ms is 72000 samples, so the envelope is still running when these 24000 end.
    const auto output = render (*voice, 24000, 32);

    EXPECT_EQ (output.left, output.right);
    EXPECT_NEAR (dsp_test::dominantFrequency (output.left, 48000.0), 440.0, 1.0);
    // 0.70710677 at the envelope's peak, which overshoots 1 by up to two attack steps.
    EXPECT_GT (peak (output.left), 0.70710677f * 0.98f);
    EXPECT_LE (peak (output.left), 0.70710677f * (1.0f + 2.0f / 48.0f));
}

TEST (DaisyFMVoice, UnisonPairsAreDetunedAndSpreadAcrossTheField)
{
    // Two pairs, 100 cents apart, hard left and hard right.
    auto voice = makePrepared ("DaisyFM", { { "voice_daisyfm_index", 0.0f }, { "voice_daisyfm_decay", 1500.0f },
                                            { "voice_daisyfm_unison_voices", 2.0f }, { "voice_daisyfm_unison_detune", 100.0f },
                                            { "voice_daisyfm_unison_spread", 1.0f } },
                               48000.0);
    const auto output = render (*voice, 48000, 32);

    // The 100 cents are split evenly around 440 Hz: -50 cents on the left is about 427.5 Hz, +50
    // on the right about 452.9 Hz.
    EXPECT_NEAR (dsp_test::dominantFrequency (slice (output.left, 0, 48000), 48000.0), 440.0 * std::pow (2.0, -50.0 / 1200.0), 0.5);
    EXPECT_NEAR (dsp_test::dominantFrequency (slice (output.right, 0, 48000), 48000.0), 440.0 * std::pow (2.0, 50.0 / 1200.0), 0.5);
    // The right-hand pitch must be practically absent from the left channel, which frequency peaks
    // alone would not show.
    EXPECT_LT (dsp_test::amplitudeAt (output.left, 452.9, 48000.0, 0, 24000), 0.01);
}

TEST (DaisyFMVoice, EndsWhenTheAmplitudeEnvelopeHasDecayed)
{
    for (const auto decayMs : { 10.0f, 100.0f, 700.0f })
    {
        SCOPED_TRACE (decayMs);
        auto voice = makePrepared ("DaisyFM", { { "voice_daisyfm_decay", decayMs } }, 48000.0);
        // Attack is 1 ms, or 48 samples; the longest decay, 700 ms, is 33600 samples and fits well
        // within the limit.
        expectEnvelopeLength (samplesUntilIdle (*voice, 96000), 48.0, decayMs * 48.0);
    }
}

TEST (DaisyFMVoice, TriggersDuringTheFadeOutMergeIntoOneRestart)
{
    constexpr int retrigger = 4800;
    auto once = makePrepared ("DaisyFM", {}, 48000.0);
    auto many = makePrepared ("DaisyFM", {}, 48000.0);

    const auto expected = render (*once, 9600, 32, 2, { 0, retrigger });
    // The extra triggers at 4810, 4820 and 4830 all fall before the fade-out ends at 4848, so none
    // may delay or repeat the restart.
    const auto actual = render (*many, 9600, 32, 2, { 0, retrigger, retrigger + 10, retrigger + 20, retrigger + 30 });

    EXPECT_EQ (actual.left, expected.left);
    // The fade-out reaches silence once, 1 ms after the retrigger, and the sound comes back.
    EXPECT_LT (std::abs (expected.left[(size_t) retrigger + 48]), 1.0e-3f);
    // Looking from sample 5000 on leaves out the fading first sound, so this peak belongs to the
    // restart.
    EXPECT_GT (peak (expected.left, retrigger + 200, 9600), 0.3f);
}
