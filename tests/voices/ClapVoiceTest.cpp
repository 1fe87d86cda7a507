/*
 * Tests the clap's echo and its excitation envelope separately. The echo length is checked as
 * plain arithmetic and then in rendered sound, where the measured repeat must equal what the
 * static method returns. The envelope tests show that the voice's active time follows the decay
 * and that zero volume does not cut it short.
 */
#include "PercussionTestSupport.h"

#include "voices/percussion/ClapVoice.h"

#include <gtest/gtest.h>

using namespace percussion_test;

TEST (ClapVoice, EchoLengthFollowsTheFeedbackPitch)
{
    struct Row { float pitch; int samples; };
    // Pitch is clamped to 0..100 and maps linearly to 1024..64 samples: 50 gives 1024 - 480 = 544,
    // and 68 gives 371.2, which comes out as 372.
    const Row rows[] { { -50.0f, 1024 }, { 0.0f, 1024 }, { 50.0f, 544 }, { 68.0f, 372 }, { 100.0f, 64 }, { 250.0f, 64 },
                       { 1.0e9f, 64 }, { -1.0e9f, 1024 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pitch);
        EXPECT_EQ (ClapVoice::echoLengthForPitch (row.pitch), row.samples);
    }

    // At 48 kHz and below the samples as they are; above, the same time as at 48 kHz.
    struct RateRow { float pitch; double rate; int samples; };
    // Above 48 kHz the length scales with rate / 48000, so 372 doubles to 744 at 96 kHz.
    const RateRow atRates[] { { 0.0f, 44100.0, 1024 }, { 68.0f, 96000.0, 744 }, { 0.0f, 192000.0, 4096 }, { 100.0f, 192000.0, 256 } };

    for (const auto& row : atRates)
    {
        SCOPED_TRACE (testing::Message() << row.pitch << " at " << row.rate);
        EXPECT_EQ (ClapVoice::echoLengthForPitch (row.pitch, row.rate), row.samples);
    }
}

TEST (ClapVoice, EchoesRepeatAtTheEchoLength)
{
    // The output's autocorrelation over the echo tail peaks at the buffer length.
    const float pitches[] { 0.0f, 68.0f, 90.0f };

    for (const auto pitch : pitches)
    {
        SCOPED_TRACE (pitch);
        // Decay 100 keeps the voice active for about 22050 samples, longer than the 16384 rendered
        // below.
        auto clap = makePrepared<ClapVoice> ({ { "voice_clap_feedback", 90.0f }, { "voice_clap_decay", 100.0f },
                                               { "voice_clap_feedback_pitch", pitch } });
        clap->trigger();
        const auto out = render (*clap, 16384);
        const auto expected = ClapVoice::echoLengthForPitch (pitch, 44100.0);

        auto bestLag = 0;
        auto best = -1.0;

        // The range covers every echo length from 64 to 1024 but leaves out lag 0, where a signal
        // matches itself best and would win.
        for (int lag = 48; lag <= 1100; ++lag)
        {
            double sum = 0.0;
            // Starting at 2048 skips two of the longest echo lengths, so the echoes have built up.
            for (size_t i = 2048; i + (size_t) lag < out.size(); ++i)
                sum += out[i] * out[i + (size_t) lag];

            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }

        EXPECT_EQ (bestLag, expected);
    }
}

TEST (ClapVoice, ExcitationLengthFollowsTheDecay)
{
    // Each unit of decay adds 5 ms: 45 is 225 ms, about 9922 samples at 44.1 kHz. Decay 0 still
    // lasts about 1 ms.
    struct Row { float decay; int minimum; int maximum; };
    // The envelope steps in float, so the long ones may end a few samples off the exact count.
    const Row rows[] { { 0.0f, 44, 46 }, { 45.0f, 9915, 9930 }, { 100.0f, 22040, 22060 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.decay);
        auto clap = makePrepared<ClapVoice> ({ { "voice_clap_decay", row.decay } });
        clap->trigger();
        const auto lasted = samplesUntilIdle (*clap, 100000);
        EXPECT_GE (lasted, row.minimum);
        EXPECT_LE (lasted, row.maximum);
    }
}

TEST (ClapVoice, ZeroVolumeIsSilentWhileTheEnvelopeRuns)
{
    auto clap = makePrepared<ClapVoice> ({ { "voice_clap_volume", 0.0f } });
    clap->trigger();
    const auto out = render (*clap, 4096);
    EXPECT_EQ (peak (out, 0, out.size()), 0.0f);
    EXPECT_TRUE (clap->isActive());
}
