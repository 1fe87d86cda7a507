/*
 * Checks how long the snare sounds: the sustain setting decides whether it is still audible after
 * two seconds, and a longer decay must take longer to fall quiet.
 */
#include "PercussionVoiceTestSupport.h"

using namespace percussion_test;

TEST (DaisySPSynthSnareVoice, SustainKeepsTheSnareSoundingAndOffLetsItEnd)
{
    struct Row { float sustain; bool soundsAfterTwoSeconds; };
    const Row rows[] { { 0.0f, false }, { 1.0f, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sustain);
        auto voice = makePrepared ("DaisySPSynthSnare", { { "voice_daisysp_synthsnare_sustain", row.sustain } }, 48000.0);
        const auto output = render (*voice, 96000, 64);

        EXPECT_GT (peak (output.left, 0, 4800), 0.05f);
        EXPECT_TRUE (voice->isActive()) << "renders on until reset, sounding or not";
        // Only the last 100 ms of the two seconds are measured.
        EXPECT_EQ (rms (output.left, 91200, 96000) > 1.0e-3, row.soundsAfterTwoSeconds);
    }
}

TEST (DaisySPSynthSnareVoice, LongerDecayRingsLonger)
{
    int previous = 0;

    for (const auto decay : { 0.1f, 0.5f, 0.9f })
    {
        SCOPED_TRACE (decay);
        auto voice = makePrepared ("DaisySPSynthSnare", { { "voice_daisysp_synthsnare_decay", decay } }, 48000.0);
        const auto length = samplesUntilQuiet (*voice, 10 * 48000, 1.0e-5f);
        EXPECT_LT (length, 10 * 48000);
        // Starting from 0, each length must beat the one before, so the decay values have to stay
        // in rising order.
        EXPECT_GT (length, previous);
        previous = length;
    }
}
