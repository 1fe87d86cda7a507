#include "PercussionVoiceTestSupport.h"

#include "voices/percussion/HiHatVoice.h"

using namespace percussion_test;

TEST (HiHatVoice, ResamplesItsFixedRateModelToTheHostRate)
{
    struct Row { double rate; float ratio; };
    const Row rows[] { { 44100.0, 48000.0f / 44100.0f }, { 48000.0, 1.0f }, { 96000.0, 0.5f }, { 0.0, 48000.0f / 44100.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        HiHatVoice voice;
        voice.prepare (row.rate);
        EXPECT_FLOAT_EQ (voice.getResamplingRatio(), row.ratio);
    }
}

TEST (HiHatVoice, AtTwiceTheModelRateInterpolatesBetweenTheModelsSamples)
{
    // At 48 kHz each output sample is one model sample (one behind); at 96 kHz
    // the odd samples are those model samples one later still and the even
    // ones lie halfway on the curve through the four around them, which keeps
    // the top octave a straight line between two would dull.
    auto at48 = makePrepared ("HiHatVoice", {}, 48000.0, 9);
    auto at96 = makePrepared ("HiHatVoice", {}, 96000.0, 9);
    const auto a = render (*at48, 4800, 32);
    const auto b = render (*at96, 9600, 32);
    ASSERT_GT (peak (a.left), 0.01f);

    for (size_t k = 3; k < 4800; ++k)
    {
        ASSERT_FLOAT_EQ (b.left[2 * k + 1], a.left[k - 1]) << k;
        const auto halfway = (9.0f * (a.left[k - 2] + a.left[k - 1]) - a.left[k - 3] - a.left[k]) / 16.0f;
        ASSERT_NEAR (b.left[2 * k], halfway, 1.0e-6f) << k;
    }
}

TEST (HiHatVoice, LongerDecaySettingsRingLonger)
{
    int previous = 0;

    for (const auto decay : { 0.05f, 0.5f, 1.0f, 1.5f })
    {
        SCOPED_TRACE (decay);
        auto voice = makePrepared ("HiHatVoice", { { "voice_hihat_decay", decay } }, 48000.0);
        const auto length = samplesUntilQuiet (*voice, 10 * 48000, 1.0e-5f);
        EXPECT_LT (length, 10 * 48000);
        EXPECT_GT (length, previous + 200);
        previous = length;
    }
}

TEST (HiHatVoice, SustainHoldsTheLevelInsteadOfDecaying)
{
    auto voice = makePrepared ("HiHatVoice", { { "voice_hihat_decay", 1.5f } }, 48000.0);
    voice->setParameter ("voice_hihat_sustain", 1.0f);
    const auto output = render (*voice, 96000, 64);

    EXPECT_TRUE (voice->isActive());
    EXPECT_NEAR (rms (output.left, 91200, 96000), rms (output.left, 4800, 9600), 0.3 * rms (output.left, 4800, 9600));
}
