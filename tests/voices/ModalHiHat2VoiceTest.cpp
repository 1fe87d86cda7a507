/*
 * Checks the second modal hi-hat's comb tuning, resonator gain law and longest decay. Each test
 * prepares its own voice; the tuning and decay tests then hit it once and measure the left channel
 * at 44.1 kHz, while the gain test only queries it.
 */
#include "PercussionTestSupport.h"

#include "voices/percussion/ModalHiHat2Voice.h"

#include <gtest/gtest.h>

using namespace percussion_test;

TEST (ModalHiHat2Voice, CombsRingAtTheirDarkerTuning)
{
    struct Row { float lo, hi, expected; };
    // The band edges lie at least 22 Hz from the targets, so a scan that merely climbs to an edge
    // fails.
    const Row rows[] { { 600.0f, 645.0f, 622.0f }, { 440.0f, 490.0f, 466.0f } };

    // The click impulse excites the combs evenly.
    auto hat = makePrepared<ModalHiHat2Voice> ({ { "voice_modalhihat2_tone", 500.0f }, { "voice_modalhihat2_impulse", 0.8f },
                                                 { "voice_modalhihat2_color", 1.0f }, { "voice_modalhihat2_aux", 0.0f } });
    hat->trigger();
    const auto out = render (*hat, 8192);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        EXPECT_NEAR (spectralPeak (out, 0, out.size(), 44100.0, row.lo, row.hi, 1.0f), row.expected, 4.0f);
    }
}

TEST (ModalHiHat2Voice, ResonatorGainFollowsColorWithTheSameLaw)
{
    struct Row { float color; float gain; };
    // The law is 0.075 + 0.175 * color: 0.6 gives 0.075 + 0.105 = 0.18.
    const Row rows[] { { 0.0f, 0.075f }, { 0.6f, 0.18f }, { 1.0f, 0.25f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.color);
        auto hat = makePrepared<ModalHiHat2Voice> ({ { "voice_modalhihat2_color", row.color } });
        EXPECT_FLOAT_EQ (hat->getResonatorGain (0), row.gain);
        EXPECT_FLOAT_EQ (hat->getResonatorGain (3), row.gain);
        EXPECT_EQ (hat->getResonatorGain (4), 0.0f);
    }
}

TEST (ModalHiHat2Voice, MaximumDecayIsHeardForAboutHalfASecond)
{
    // The finger cymbal rings for seconds, so the envelope decides what is heard.
    auto hat = makePrepared<ModalHiHat2Voice> ({ { "voice_modalhihat2_decay", 500.0f }, { "voice_modalhihat2_aux", 0.0f },
                                                 { "voice_modalhihat2_impulse", 0.6f } });
    // Impulse 0.6 lands on entry 3 of the six dark impulses (0.6 * 5 = 3), the finger cymbal.
    hat->trigger();
    const auto out = render (*hat, 44100);
    // The loudest point of the first 100 ms is the reference, so the 1 % limits (-40 dB) hold
    // whatever the voice's overall level.
    const auto early = peak (out, 0, 4410);
    EXPECT_GT (peak (out, 17640, 19845), 0.01f * early);   // still sounding at 0.4 s
    EXPECT_LT (peak (out, 30870, 44100), 0.01f * early);   // gone by 0.7 s
}
