/*
 * Checks a stereo delay both by its echoes and by the state its two lines report. Audio cases
 * start from a delay whose ramps have settled and whose lines are empty, so the output belongs to
 * the test signal alone. Most other cases set parameters on a new processor and read the target or
 * the snapped time with no block processed in between. The ramp case counts blocks instead, to see
 * how the time moves.
 */
#include "EffectTestSupport.h"
#include "effects/DelayProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
std::unique_ptr<DelayProcessor> makeDelay (double rate, std::initializer_list<std::pair<const char*, float>> settings)
{
    auto delay = std::make_unique<DelayProcessor>(); // two inline lines: too big for the stack
    delay->setSampleRate (rate);

    for (const auto& [id, value] : settings)
        delay->setParameter (id, value);

    // Let the ramps and the delay glide settle, then forget the lines.
    auto silence = effects_test::makeConstant (0.0f, (int) rate);
    // One second of silence moves the ramps without putting sound into the lines.
    effects_test::processInBlocks (*delay, silence);
    delay->clearDelayLines();
    return delay;
}

int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    // The strict comparison keeps the earliest of equal peaks. A silent or empty channel gives 0.
    int index = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, index)))
            index = i;
    return index;
}
} // namespace

TEST (DelayProcessor, ImpulseComesBackOnceAfterTheDelayTime)
{
    auto delay = makeDelay (48000.0, { { "delay_sync", 0 }, { "delay_time", 500 }, { "delay_mix", 1 },
                                       { "delay_feedback", 0 }, { "delay_stereoize", 0 } });
    // 500 ms at 48 kHz is 24000 samples. A second echo would fall at 48000, so the buffer has to
    // reach past it for the last check to mean anything.
    juce::AudioBuffer<float> signal (2, 60000);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    effects_test::processInBlocks (*delay, signal);

    EXPECT_NEAR (peakIndex (signal, 0), 24000, 2);
    EXPECT_GT (std::abs (signal.getSample (0, peakIndex (signal, 0))), 0.3f);
    EXPECT_LT (signal.getMagnitude (0, 30000, 30000), 1.0e-3f); // no second echo
}

TEST (DelayProcessor, SyncSnappingTable)
{
    struct Row { float tempo, timeMs; const char* division; double seconds; };
    // At 120 BPM a quarter is 500 ms, so 300 ms lies 33 ms from "1/4T" (333 ms) and 50 ms from
    // "1/8" (250 ms). 437.5 ms is 62.5 ms from both "1/4" and "1/8.", which fixes the order of the
    // candidates. 10 ms is shorter than the 20.8 ms of "1/64T" and snaps up to it.
    const Row rows[] {
        { 120, 300, "1/4T", 1.0 / 3.0 },
        { 120, 437.5f, "1/4", 0.5 },   // a tie: the earlier candidate wins
        { 140, 321.4f, "1/8.", 0.75 * 60.0 / 140.0 },
        { 120, 2000, "1", 2.0 },
        { 120, 10, "1/64T", 0.5 / 24.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.tempo) + " " + juce::String (row.timeMs));
        auto delay = std::make_unique<DelayProcessor>();
        delay->setSampleRate (48000.0);
        delay->setTempo (row.tempo);
        delay->setParameter ("delay_time", row.timeMs);
        delay->setParameter ("delay_sync", 1.0f);
        EXPECT_STREQ (delay->getLeftLine().division, row.division);
        EXPECT_NEAR (delay->getLeftLine().timeSeconds, row.seconds, 1.0e-5);
    }
}

TEST (DelayProcessor, SyncedDelayFollowsTempoChanges)
{
    auto delay = std::make_unique<DelayProcessor>();
    delay->setSampleRate (48000.0);
    delay->setParameter ("delay_time", 450.0f);
    delay->setParameter ("delay_sync", 1.0f);
    delay->setTempo (120.0f); // "1/4": 500 ms
    EXPECT_NEAR (delay->getLeftLine().getTargetDelay(), 24000.0f, 0.5f);

    // The snap must start again from the 450 ms that was set, not from the 500 ms it gave before:
    // at 90 BPM 500 ms is exactly "1/8.", which would win.
    delay->setTempo (90.0f); // now "1/4T" lies nearest: 444.4 ms
    EXPECT_STREQ (delay->getLeftLine().division, "1/4T");
    EXPECT_NEAR (delay->getLeftLine().getTargetDelay(), 21333.3f, 0.5f);

    delay->setSampleRate (96000.0); // the tempo survives a preparation
    EXPECT_EQ (delay->getLeftLine().tempo, 90.0f);
    EXPECT_NEAR (delay->getLeftLine().getTargetDelay(), 42666.7f, 0.5f);
}

TEST (DelayProcessor, StereoizeOffsetsTable)
{
    struct Row { float stereoize, leftMs, rightMs; };
    const Row rows[] { { 100, 350, 650 }, { -100, 650, 350 }, { 0.1f, 500, 500 }, { 50, 500 - 36.02f, 500 + 36.02f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.stereoize);
        auto delay = std::make_unique<DelayProcessor>();
        delay->setSampleRate (48000.0);
        delay->setParameter ("delay_time", 500.0f);
        delay->setParameter ("delay_stereoize", row.stereoize);
        EXPECT_NEAR (delay->getLeftLine().getTargetDelay(), row.leftMs * 48.0f, 2.0f);
        EXPECT_NEAR (delay->getRightLine().getTargetDelay(), row.rightMs * 48.0f, 2.0f);
    }
}

TEST (DelayProcessor, LongestTimeFitsTheLineAtEveryRate)
{
    // The line holds 4 s at any rate up to 192 kHz (4.35 s at 44.1 kHz): the
    // longest time with the widest stereo offset on top, 2.15 s, fits.
    for (const auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto delay = std::make_unique<DelayProcessor>();
        delay->setSampleRate (rate);
        delay->setParameter ("delay_time", 2000.0f);
        delay->setParameter ("delay_stereoize", 100.0f);
        EXPECT_NEAR (delay->getRightLine().getTargetDelay(), 2.15 * rate, 1.0);
    }
}

TEST (DelayProcessor, FeedbackAboveOneStaysBounded)
{
    // A 20 ms loop goes round 150 times in three seconds. An unchecked gain of 1.2 per pass would
    // grow about 7.5e11 times, far beyond the limit of 20.
    auto delay = makeDelay (48000.0, { { "delay_time", 20 }, { "delay_mix", 1 }, { "delay_feedback", 1.2f } });
    auto loud = effects_test::makeSine (300.0, 48000.0, 48000 * 3, 2, 4.0f);
    effects_test::processInBlocks (*delay, loud);
    EXPECT_LT (loud.getMagnitude (0, 0, loud.getNumSamples()), 20.0f);
    // The RMS sums every sample, so a single NaN or infinity shows here, while a search for the
    // peak can step over a NaN.
    EXPECT_TRUE (std::isfinite (loud.getRMSLevel (1, 0, loud.getNumSamples())));
}

TEST (DelayProcessor, TimeJumpCrossfadesAndSmallStepGlides)
{
    auto delay = makeDelay (44100.0, { { "delay_time", 300 } });
    delay->setParameter ("delay_time", 305.0f); // 5 ms: glide only
    EXPECT_EQ (delay->getLeftLine().getCrossfadeRemaining(), 0);
    delay->setParameter ("delay_time", 500.0f);
    // The crossfade is armed by the parameter change itself, before any block runs: 30 ms at 44.1
    // kHz, or 1323 samples.
    EXPECT_EQ (delay->getLeftLine().getCrossfadeRemaining(), (int) (0.03f * 44100.0f));
}

TEST (DelayProcessor, TimeRampStepsOncePerBlock)
{
    auto delay = makeDelay (44100.0, { { "delay_time", 300 } });
    delay->setParameter ("delay_time", 500.0f);
    auto block = effects_test::makeConstant (0.0f, 32);
    delay->process (block);
    // The ramp has 220 steps and takes one per block, whatever the block's length, so the first of
    // them gives 300.909 ms.
    EXPECT_NEAR (delay->getLeftLine().timeSeconds, (300.0f + 200.0f / 220.0f) / 1000.0f, 1.0e-5f);

    // Counting starts at 1 because one block has already run; the 220th step lands on the target.
    for (int b = 1; b < 220; ++b)
        delay->process (block);

    EXPECT_NEAR (delay->getLeftLine().timeSeconds, 0.5f, 1.0e-6f);
}
