#include "PercussionVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;

TEST (RytmKickVoice, EndsWhenTheEnvelopeFallsBelowAThousandth)
{
    struct Row { float decay; double rate; int samples; };
    const Row rows[] { { 0.01f, 44100.0, 441 }, { 0.1f, 48000.0, 4796 }, { 1.0f, 96000.0, 95904 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.decay << " s at " << row.rate);
        auto voice = makePrepared ("RytmKick", { { "voice_rytmkick_decay", row.decay } }, row.rate);
        // The envelope falls in single precision, which drifts by a few parts in 10^4.
        EXPECT_NEAR (samplesUntilIdle (*voice, 200000), row.samples, 2.0 + 0.002 * row.samples);
    }
}

TEST (RytmKickVoice, WithoutBendSoundsAtItsPitch)
{
    for (const auto hz : { 40.0f, 65.0f })
    {
        SCOPED_TRACE (hz);
        auto voice = makePrepared ("RytmKick", { { "voice_rytmkick_pitch", hz }, { "voice_rytmkick_bend", 0.0f },
                                                 { "voice_rytmkick_decay", 1.5f } },
                                   48000.0);
        const auto output = render (*voice, 48000, 32);
        EXPECT_NEAR (dsp_test::dominantFrequency (output.left, 48000.0, 20.0), hz, hz * 0.02);
    }
}

TEST (RytmKickVoice, AgeSaturatesWithinAQuarter)
{
    auto voice = makePrepared ("RytmKick", { { "voice_rytmkick_age", 1.0f }, { "voice_rytmkick_tone", 1.0f } }, 48000.0);
    const auto output = render (*voice, 9600, 32);
    EXPECT_GT (peak (output.left), 0.1f);
    EXPECT_LE (peak (output.left), 0.25f * 0.8f * 1.05f);
}

TEST (RytmKickVoice, AHitWhoseFadeOutOutlastsTheOldSoundStillPlays)
{
    // decay 50 ms: the old hit ends near sample 2398, inside the 1 ms fade-out
    // that a trigger at sample 2380 starts; the new hit must follow it.
    auto voice = makePrepared ("RytmKick", { { "voice_rytmkick_decay", 0.05f } }, 48000.0);
    const auto output = render (*voice, 4800, 32, 2, { 0, 2380 });

    EXPECT_GT (peak (output.left, 2440, 4800), 0.3f);
}
