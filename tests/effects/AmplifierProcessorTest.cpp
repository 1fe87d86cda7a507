/*
 * Checks the amplifier's envelope, pan, level, gain and shelves by what they do to known signals.
 * Most tests feed it a constant 1, so each output sample is the gain at that moment and can be
 * compared with exact sample counts. An amplifier starts with an idle envelope and moving ramps,
 * so the tests render some samples first, or look only at the end of a long render.
 */
#include "EffectTestSupport.h"
#include "effects/AmplifierProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** An amplifier prepared at the rate with every definition default applied,
    as the engine's rebuild of the parameter map does after preparing. */
std::unique_ptr<AmplifierProcessor> makeAmplifier (double rate)
{
    auto amplifier = std::make_unique<AmplifierProcessor>();
    amplifier->setSampleRate (rate);

    for (const auto& info : amplifier->getParameterInfos())
        amplifier->setParameter (info.id, info.defaultValue);

    return amplifier;
}

/** Renders n samples of a constant 1 and returns the left channel. */
std::vector<float> renderOnes (AmplifierProcessor& amplifier, int n, int channels = 2)
{
    auto buffer = effects_test::makeConstant (1.0f, n, channels);
    effects_test::processInBlocks (amplifier, buffer);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + n };
}
} // namespace

TEST (AmplifierProcessor, DefaultEnvelopeSegmentLengthsAt48k)
{
    auto amplifier = makeAmplifier (48000.0);
    renderOnes (*amplifier, 480); // settle the ramps; the envelope stays idle
    amplifier->triggerEnvelope();

    // Declick gain is 1 from sample 60 on; the attack is 97 samples, then one
    // sample enters Hold, 3313 held, one enters Decay, 20160 falling, then 0.
    const auto out = renderOnes (*amplifier, 24000);
    EXPECT_EQ (out[0], 0.0f);

    for (int i = 1; i < 96; ++i)
        EXPECT_LT (out[(size_t) i], 1.0f) << i;

    // Fast-at-first attack: the early slope is steeper than the late one.
    EXPECT_GT (out[70] - out[65], out[95] - out[90]);

    // Indexes 0 to 96 are the attack. Full gain then runs from 97 to 3411: one sample entering
    // Hold, 3313 held and one entering Decay, 3315 in all.
    for (int i = 97; i <= 97 + 3314; ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], 1.0f) << i;

    // The fall starts at index 3412 and takes 20160 samples, 420 ms at 48 kHz. The first zero is
    // thus at 23572, which leaves 428 of the 24000 samples to reach Idle.
    const auto decayStart = 97 + 3315;
    EXPECT_LT (out[(size_t) decayStart + 1], 1.0f);
    EXPECT_GT (out[(size_t) decayStart + 20159], 0.0f);
    EXPECT_EQ (out[(size_t) decayStart + 20160], 0.0f);
    EXPECT_EQ (amplifier->getEnvelopeStage(), AmplifierProcessor::AmpEnvelopeStage::Idle);
}

TEST (AmplifierProcessor, RetriggerFadesOutOver48SamplesThenRestarts)
{
    auto amplifier = makeAmplifier (48000.0);
    renderOnes (*amplifier, 480);
    amplifier->triggerEnvelope();
    // 1000 samples lie past the 97 of the attack and well short of the end of Hold at 3411.
    renderOnes (*amplifier, 1000); // in Hold at full gain
    ASSERT_EQ (amplifier->getEnvelopeStage(), AmplifierProcessor::AmpEnvelopeStage::Hold);

    amplifier->triggerEnvelope();
    // 48 samples, 1 ms, for the fade and one more by which the envelope has restarted. A longer
    // buffer would let the declick gain rise again before it is checked for 0.
    juce::AudioBuffer<float> buffer (2, 49);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 49);
    amplifier->process (buffer);

    for (int i = 1; i < 48; ++i)
        EXPECT_LT (buffer.getSample (0, i), buffer.getSample (0, i - 1)) << i;

    EXPECT_EQ (amplifier->getDeclickGain(), 0.0f);
    EXPECT_EQ (amplifier->getEnvelopeStage(), AmplifierProcessor::AmpEnvelopeStage::Attack);
}

TEST (AmplifierProcessor, PanLevelAndDepthTable)
{
    // Pan only turns down the side it moves away from: 0.5 halves the left and leaves the right at
    // 1, and -1 silences the right. The envelope is never triggered here, so level alone has to
    // let the signal through.
    struct Row { float pan, level, depth, left, right; };
    const Row rows[] {
        { 0.5f, 1.0f, 1.0f, 0.5f, 1.0f },
        { -1.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { 0.0f, 1.0f, 0.0f, 1.0f, 1.0f }, // level 1: the envelope does not matter
        { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, // no depth, no level: silence
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.pan) + " " + juce::String (row.level) + " " + juce::String (row.depth));
        auto amplifier = makeAmplifier (48000.0);
        amplifier->setParameter ("amplifier_pan", row.pan);
        amplifier->setParameter ("amplifier_level", row.level);
        amplifier->setParameter ("amplifier_envelope_depth", row.depth);

        // 4800 samples are 100 ms, and only the last is read, when the ramps from the defaults to
        // the row's values have settled.
        auto buffer = effects_test::makeConstant (1.0f, 4800);
        effects_test::processInBlocks (*amplifier, buffer);
        EXPECT_NEAR (buffer.getSample (0, 4799), row.left, 1.0e-4f);
        EXPECT_NEAR (buffer.getSample (1, 4799), row.right, 1.0e-4f);
    }
}

TEST (AmplifierProcessor, MonoBufferGetsGainButNoPan)
{
    auto amplifier = makeAmplifier (44100.0);
    amplifier->setParameter ("amplifier_level", 1.0f);
    // Full right would silence a left channel, so an output of 0.5 shows that the gain was applied
    // and the pan was not.
    amplifier->setParameter ("amplifier_pan", 1.0f);
    amplifier->setParameter ("amplifier_gain", 0.5f);
    const auto out = renderOnes (*amplifier, 4410, 1);
    EXPECT_NEAR (out.back(), 0.5f, 1.0e-4f);
}

TEST (AmplifierProcessor, ShelvesMatchTheirDesignAtEverySampleRate)
{
    for (const auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto amplifier = makeAmplifier (rate);
        amplifier->setParameter ("amplifier_level", 1.0f);
        amplifier->setParameter ("amplifier_low_shelf_gain", 12.0f);

        // One second of sine, measured over its second half so that filters and ramps have
        // settled. That half holds 15 whole cycles at 30 Hz, so the RMS is not skewed by a partial
        // one.
        const auto n = (int) rate;
        auto low = effects_test::makeSine (30.0, rate, n);
        effects_test::processInBlocks (*amplifier, low);
        // 0.5 / sqrt (2) is the RMS of a sine of amplitude 0.5, about 0.354. A boost of 12 dB
        // multiplies it by about 3.98.
        EXPECT_NEAR (effects_test::toDb (effects_test::rms (low, 0, n / 2, n / 2) / (0.5 / std::sqrt (2.0))), 12.0, 0.5);

        // Goes through the same amplifier with the boost still set: far above the low shelf the
        // level must stay as it was.
        auto high = effects_test::makeSine (12000.0, rate, n);
        effects_test::processInBlocks (*amplifier, high);
        EXPECT_NEAR (effects_test::toDb (effects_test::rms (high, 0, n / 2, n / 2) / (0.5 / std::sqrt (2.0))), 0.0, 0.2);
    }
}

TEST (AmplifierProcessor, ProcessBeforePrepareIsSilent)
{
    // Built directly, since makeAmplifier() would set the sample rate.
    AmplifierProcessor amplifier;
    auto buffer = effects_test::makeConstant (1.0f, 64);
    amplifier.process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}
