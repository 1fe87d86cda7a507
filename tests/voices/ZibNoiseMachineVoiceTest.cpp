/*
 * Renders the voice built by makePrepared at 48 kHz and judges it by numbers rather than by ear:
 * how long it sounds, how loud it gets and how fast its samples change. Parameters go in by name
 * before the first sample, so a test changes only what it sets out to measure.
 */
#include "PercussionVoiceTestSupport.h"

using namespace percussion_test;

TEST (ZibNoiseMachineVoice, EndsAfterAttackAndDecay)
{
    struct Row { float attackMs, decayMs; };
    const Row rows[] { { 1.0f, 1.0f }, { 10.0f, 50.0f }, { 1.0f, 400.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.attackMs << " / " << row.decayMs);
        auto voice = makePrepared ("ZibNoiseMachine", { { "voice_zibnoisemachine_attack", row.attackMs },
                                                        { "voice_zibnoisemachine_decay", row.decayMs } },
                                   48000.0);
        // At 48 kHz a millisecond is 48 samples, so the 10 / 50 ms row expects 480 and 2400. The
        // 96000 passed in is far above the longest row, 401 ms or 19248 samples.
        expectEnvelopeLength (samplesUntilQuiet (*voice, 96000), row.attackMs * 48.0, row.decayMs * 48.0);
    }
}

TEST (ZibNoiseMachineVoice, TanhKeepsEvenTheHottestSettingsWithinUnity)
{
    auto voice = makePrepared ("ZibNoiseMachine", { { "voice_zibnoisemachine_volume", 1.0f },
                                                    { "voice_zibnoisemachine_am_depth", 2.0f },
                                                    { "voice_zibnoisemachine_decay", 500.0f } },
                               48000.0);
    const auto output = render (*voice, 24000, 32);

    // The lower bound keeps a silent or very quiet voice from passing the ceiling check.
    EXPECT_GT (peak (output.left), 0.5f);
    EXPECT_LT (peak (output.left), 1.0f);
}

TEST (ZibNoiseMachineVoice, ToneMovesTheNoiseFromWhiteToPink)
{
    // White noise changes far more from sample to sample than pink.
    auto firstDifference = [] (const std::vector<float>& x)
    {
        double d = 0.0, e = 0.0;
        for (size_t i = 1; i < 9600; ++i)
        {
            d += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
            e += (double) x[i] * x[i];
        }
        // Dividing by the energy cancels the level, so only the spectrum counts; the small
        // constant avoids 0 / 0 on silence.
        return d / (e + 1e-12);
    };

    auto white = makePrepared ("ZibNoiseMachine", { { "voice_zibnoisemachine_tone", 0.0f }, { "voice_zibnoisemachine_am_depth", 0.0f },
                                                    { "voice_zibnoisemachine_decay", 1000.0f } }, 48000.0);
    auto pink = makePrepared ("ZibNoiseMachine", { { "voice_zibnoisemachine_tone", 1.0f }, { "voice_zibnoisemachine_am_depth", 0.0f },
                                                   { "voice_zibnoisemachine_decay", 1000.0f } }, 48000.0);
    EXPECT_GT (firstDifference (render (*white, 9600, 32).left), 4.0 * firstDifference (render (*pink, 9600, 32).left));
}
