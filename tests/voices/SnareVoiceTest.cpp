/*
 * Renders snare hits offline and measures the left channel: where the last nonzero sample falls,
 * which frequency dominates and how high the peak goes. A test builds a prepared voice from a few
 * settings, renders it in small blocks and compares the result with numbers worked out from those
 * settings.
 */
#include "PercussionVoiceTestSupport.h"
#include "voices/dsp/DspTestSupport.h"

using namespace percussion_test;

TEST (SnareVoice, EndsWhenItsLinearDecayHasRunDown)
{
    // The expected length is decay times rate: 0.25 s at 96000 Hz gives 24000 samples.
    struct Row { float decay; double rate; int soundingSamples; };
    const Row rows[] {
        { 0.1f, 48000.0, 4800 },
        { 1.0f, 44100.0, 44100 },
        { 0.25f, 96000.0, 24000 },
        { 0.0f, 48000.0, 1 }, // an infinite step: only the first sample sounds
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "decay " << row.decay << " at " << row.rate);
        auto voice = makePrepared ("SnareVoice", { { "voice_snare_decay", row.decay } }, row.rate);
        // The 64 spare samples outlast the widest tolerance, 45.1 samples in the 44100 row, so a
        // voice that drifts late can still finish and report itself inactive.
        const auto output = render (*voice, row.soundingSamples + 64, 32);

        // The level falls in single precision, which drifts by a few parts in 10^4.
        EXPECT_NEAR ((double) lastNonZero (output.left), row.soundingSamples - 1, 1.0 + 0.001 * row.soundingSamples);
        EXPECT_FALSE (voice->isActive());
    }
}

TEST (SnareVoice, SnapZeroLeavesASineAtThePitchAtHalfTheVolume)
{
    for (const auto pitch : { 180.0f, 440.0f, 900.0f })
    {
        SCOPED_TRACE (pitch);
        auto voice = makePrepared ("SnareVoice", { { "voice_snare_snap", 0.0f }, { "voice_snare_volume", 1.0f },
                                                   { "voice_snare_decay", 1.0f }, { "voice_snare_pitch", pitch } },
                                   48000.0);
        const auto output = render (*voice, 48000, 64);

        // Half a percent allows 0.9 Hz at 180 Hz and 4.5 Hz at 900 Hz.
        EXPECT_NEAR (dsp_test::dominantFrequency (output.left, 48000.0), pitch, pitch * 0.005);
        EXPECT_LE (peak (output.left), 0.5f);
        EXPECT_GT (peak (output.left), 0.48f);
    }
}

TEST (SnareVoice, SnapAddsNoiseTwiceAsLoudAsTheTone)
{
    // At snap 1 the noise peaks near 1 while the tone stays within 0.5.
    auto voice = makePrepared ("SnareVoice", { { "voice_snare_snap", 1.0f }, { "voice_snare_volume", 1.0f } }, 48000.0);
    const auto output = render (*voice, 2000, 32);
    // Only the first 200 samples count here, before the decay has lowered the noise much.
    EXPECT_GT (peak (output.left, 0, 200), 0.9f);
    EXPECT_LE (peak (output.left), 1.5f);
}
