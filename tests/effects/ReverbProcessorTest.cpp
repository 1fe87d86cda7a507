/*
 * Checks when the reverb must leave its input untouched, when it must sound on after it, and that
 * its two ways of running give equal output. Each test builds a fresh reverb, sends a click, a
 * sine or silence through it in place, and compares the result with a copy or measures a later
 * stretch of it. Settings may still be moving in a new reverb, so tests that need them at rest run
 * some samples first.
 */
#include "EffectTestSupport.h"
#include "effects/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
// Unlike a filter from the filter tests, this reverb has processed nothing yet when it is
// returned.
std::unique_ptr<ReverbProcessor> makeReverb (double rate, std::initializer_list<std::pair<const char*, float>> settings)
{
    return effects_test::makeWithDefaults<ReverbProcessor> (rate, settings);
}

/** A stereo buffer of numSamples holding one full-scale click at its start. */
juce::AudioBuffer<float> makeImpulse (int numSamples)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    return signal;
}
} // namespace

TEST (ReverbProcessor, DisabledIsTheIdentity)
{
    // The mix is fully wet on purpose: the switch alone must keep the signal unchanged, from the
    // very first sample.
    auto reverb = makeReverb (48000.0, { { "reverb_enabled", 0 }, { "reverb_mix", 1 } });
    auto signal = effects_test::makeSine (440.0, 48000.0, 4800);
    const auto original = signal;
    effects_test::processInBlocks (*reverb, signal);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (signal.getSample (c, i), original.getSample (c, i));
}

TEST (ReverbProcessor, MixZeroIsTheIdentityOnceSettled)
{
    auto reverb = makeReverb (48000.0, { { "reverb_enabled", 1 }, { "reverb_mix", 0 } });
    // Ten milliseconds for the mix to settle at zero. Only after that is the output required to
    // equal the input exactly.
    auto warmUp = effects_test::makeSine (440.0, 48000.0, 480);
    effects_test::processInBlocks (*reverb, warmUp);

    auto signal = effects_test::makeSine (440.0, 48000.0, 4800);
    const auto original = signal;
    effects_test::processInBlocks (*reverb, signal);

    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (signal.getSample (1, i), original.getSample (1, i)) << i;
}

TEST (ReverbProcessor, WetSignalHasATail)
{
    auto reverb = makeReverb (48000.0, { { "reverb_enabled", 1 }, { "reverb_mix", 1 }, { "reverb_decay", 4 } });
    auto signal = makeImpulse (48000);
    effects_test::processInBlocks (*reverb, signal);
    // Frames 9600 to 19199 lie 0.2 to 0.4 s after the click, so with a silent input any level here
    // comes from the reverb's own tail.
    EXPECT_GT (signal.getRMSLevel (0, 9600, 9600), 1.0e-4f);

    // The tail is still stored at this point. Clearing must remove all of it, as silence in has to
    // give exact zeros out, not just a low level.
    reverb->clearState();
    juce::AudioBuffer<float> after (2, 64);
    after.clear();
    reverb->process (after);
    EXPECT_EQ (after.getMagnitude (0, 64), 0.0f);
}

TEST (ReverbProcessor, KeepsLinesThroughARateItCannotUse)
{
    // Its network gets its lines from the first rate; a rate of no use must
    // still leave it lines to run: the 44.1 kHz ones a network starts with.
    for (const auto rate : { 0.0, -48000.0 })
    {
        SCOPED_TRACE (rate);
        auto reverb = makeReverb (rate, { { "reverb_enabled", 1 }, { "reverb_mix", 1 }, { "reverb_decay", 4 } });
        auto signal = makeImpulse (48000);
        effects_test::processInBlocks (*reverb, signal);
        // Same window and threshold as for the tail at a usable rate, now on both channels, so
        // neither side may be left without lines.
        EXPECT_GT (signal.getRMSLevel (0, 9600, 9600), 1.0e-4f);
        EXPECT_GT (signal.getRMSLevel (1, 9600, 9600), 1.0e-4f);
    }
}

TEST (ReverbProcessor, DecayScalesTheRoomSize)
{
    struct Row { float decay, scale; };
    // The rows fit (log10 (decay) + 1) / 2, held within 0 and 1: a decay of 2 gives (0.3010 + 1) /
    // 2 = 0.6505, while 0.01 and 50 stop at the ends.
    for (const auto& row : { Row { 0.1f, 0.0f }, Row { 0.01f, 0.0f }, Row { 1.0f, 0.5f }, Row { 2.0f, 0.6505f }, Row { 10.0f, 1.0f }, Row { 50.0f, 1.0f } })
        EXPECT_NEAR (ReverbProcessor::getDecayRoomScale (row.decay), row.scale, 1.0e-4f) << row.decay;

    auto reverb = makeReverb (48000.0, { { "reverb_enabled", 1 }, { "reverb_room_size", 1 }, { "reverb_decay", 1 } });
    // Silence is enough here, as the run only has to bring the network's parameters to their
    // targets. A room size of 1 scaled by 0.5 for a decay of 1 gives the 0.5 expected below.
    auto block = effects_test::makeConstant (0.0f, 480);
    effects_test::processInBlocks (*reverb, block);
    EXPECT_NEAR (reverb->getNetworkParameters().roomSize, 0.5f, 1.0e-4f);
}

TEST (ReverbProcessor, MonoUsesChannelZeroOnly)
{
    // The buffer has a single channel, so the reverb must run without a right one to read or
    // write. The level is taken from the second half, once the wet signal has had time to build
    // up.
    auto reverb = makeReverb (44100.0, { { "reverb_enabled", 1 }, { "reverb_mix", 1 } });
    auto mono = effects_test::makeSine (440.0, 44100.0, 4410, 1);
    effects_test::processInBlocks (*reverb, mono);
    EXPECT_TRUE (std::isfinite (mono.getRMSLevel (0, 0, 4410)));
    EXPECT_GT (mono.getRMSLevel (0, 2205, 2205), 1.0e-4f);
}

// A reverb whose settings rest runs each slice through the network's lanes in
// one call; one with a control-rate callback (which never comes) goes sample by
// sample through the plain combs. The two sound alike to the bit, through
// silence, NaN, infinity, extreme levels and blocks of odd lengths.
TEST (ReverbProcessor, HeldSlicesSoundAsSampleBySample)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // An oddFrame of -1 means that no odd value is put in. The scale applies to the first 12000
    // frames.
    struct Row { const char* name; int channels, blockSize; float scale; int oddFrame; float oddValue; float freeze; };
    const Row rows[] {
        { "programme", 2, 32, 1.0f, -1, 0.0f, 0.0f },
        { "odd blocks", 2, 37, 1.0f, -1, 0.0f, 0.0f },
        { "long blocks", 2, 512, 1.0f, -1, 0.0f, 0.0f },
        { "silence", 2, 32, 0.0f, -1, 0.0f, 0.0f },
        { "huge", 2, 32, 1.0e30f, -1, 0.0f, 0.0f },
        { "tiny", 2, 32, 1.0e-30f, -1, 0.0f, 0.0f },
        { "frozen", 2, 32, 1.0f, -1, 0.0f, 1.0f },
        { "NaN", 2, 32, 1.0f, 3000, nan, 0.0f },
        { "infinity", 2, 32, 1.0f, 3001, inf, 0.0f },
        { "mono", 1, 32, 1.0f, -1, 0.0f, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // One named list serves both reverbs, so they differ in nothing but the callback interval.
        const std::initializer_list<std::pair<const char*, float>> settings {
            { "reverb_enabled", 1 }, { "reverb_mix", 0.6f }, { "reverb_decay", 4 }, { "reverb_freeze_mode", row.freeze },
            { "reverb_low_shelf_gain", 3 }, { "reverb_high_shelf_gain", -4 }
        };
        auto held = makeReverb (48000.0, settings);
        auto bySample = makeReverb (48000.0, settings);
        // The interval is far beyond the 24000 frames of a run, so the callback never falls due,
        // yet having one set is what selects the path by single samples.
        bySample->setCallbackInterval (std::numeric_limits<int>::max());

        auto input = effects_test::makeSine (330.0, 48000.0, 24000, row.channels, 0.5f);
        input.applyGain (0, 12000, row.scale);   // then silence, for the tails

        // Goes into channel 0 only, before the copies are made, so both reverbs meet it at the
        // same frame. With blocks of 32, frame 3000 is 24 samples into its block.
        if (row.oddFrame >= 0)
            input.setSample (0, row.oddFrame, row.oddValue);

        auto heldOutput = input, bySampleOutput = input;
        effects_test::processInBlocks (*held, heldOutput, row.blockSize);
        effects_test::processInBlocks (*bySample, bySampleOutput, row.blockSize);

        for (int c = 0; c < row.channels; ++c)
        {
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const auto a = heldOutput.getSample (c, i), b = bySampleOutput.getSample (c, i);
                // NaN never equals itself, so two NaNs have to be accepted separately. Everything
                // else must match exactly, with no tolerance.
                ASSERT_TRUE (a == b || (std::isnan (a) && std::isnan (b))) << a << " and " << b << " at channel " << c << ", frame " << i;
            }
        }

        // Two silent outputs would also match, so the rows at normal level must show that the
        // reverb really sounded. Rows with another scale or an odd value have no such level to
        // expect.
        if (row.scale == 1.0f && row.oddFrame < 0)
        {
            EXPECT_GT (heldOutput.getRMSLevel (0, 14400, 4800), 1.0e-4f);
        }
    }
}
