/*
 * Checks the distortion's stages one at a time, by silencing or neutralising the others through
 * their mix and gain settings. The fold and the clip are called directly on a channel, without the
 * processor's ramps. The other cases go through whole buffers on a processor whose parameters have
 * already arrived, except the last, which watches a parameter on its way.
 */
#include "EffectTestSupport.h"
#include "effects/DistortionProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Channel = DistortionProcessor::DistortionChannel;

/** Prepared, with the given settings already settled (no glide). */
std::unique_ptr<DistortionProcessor> makeDistortion (std::initializer_list<std::pair<const char*, float>> settings)
{
    auto distortion = std::make_unique<DistortionProcessor>();
    distortion->setSampleRate (48000.0);

    for (const auto& [id, value] : settings)
        distortion->setParameter (id, value);

    // Run past the 200 ms ramps, then clear the hold state.
    auto silence = effects_test::makeConstant (0.0f, 12000);
    // 12000 samples are 250 ms at 48 kHz, enough for every ramp to finish.
    effects_test::processInBlocks (*distortion, silence);
    distortion->clearState();
    return distortion;
}
} // namespace

TEST (DistortionProcessor, WavefoldTable)
{
    struct Row { float x, gain, offset, symmetry, expected; };
    // The gained input is reflected at 1 and -1 until it fits: 0.5 * 3.5 = 1.75 folds to 0.25, and
    // 3.5 folds to -1.5 and then to -0.5. Symmetry scales positive input only: 0.2 * 1.5 * 3.5 =
    // 1.05 folds to 0.95, while -0.2 still gives -0.7.
    const Row rows[] {
        { 0.2f, 3.5f, 0, 0, 0.7f },
        { 0.5f, 3.5f, 0, 0, 0.25f },
        { 1.0f, 3.5f, 0, 0, -0.5f },
        { 2.0f, 3.5f, 0, 0, -1.0f },
        { -0.5f, 3.5f, 0, 0, -0.25f },
        { 0.2f, 3.5f, 0, 0.5f, 0.95f },
        { -0.2f, 3.5f, 0, 0.5f, -0.7f },
        { 0.3f, 1.0f, 0.1f, 0, 0.2f }, // the offset is not added back
    };

    for (const auto& row : rows)
        EXPECT_NEAR (Channel::wavefold (row.x, row.gain, row.offset, row.symmetry), row.expected, 1.0e-5f) << row.x << " " << row.symmetry;
}

TEST (DistortionProcessor, BitCrusherQuantisesToThePowerOfTwo)
{
    struct Row { float bits; float step; };

    // The step is 2 to the power of 1 - bits, so 3 bits give 0.25.
    for (const auto& row : { Row { 8.0f, 1.0f / 128.0f }, Row { 3.0f, 0.25f } })
    {
        SCOPED_TRACE (row.bits);
        auto distortion = makeDistortion ({ { "distortion_mix", 1 }, { "distortion_bits", row.bits },
                                            { "distortion_bitcrush_mix", 1 }, { "distortion_sample_rate_reduction", 1 },
                                            { "distortion_wavefold_mix", 0 }, { "distortion_soft_clip_drive", 1 },
                                            { "distortion_hard_clip_gain", 1 } });
        auto signal = effects_test::makeSine (440.0, 48000.0, 960);
        distortion->process (signal);

        for (int i = 0; i < 960; ++i)
        {
            // Dividing by the step turns a quantised sample into a whole number, and the tolerance
            // becomes a fraction of a step.
            const auto steps = signal.getSample (0, i) / row.step;
            ASSERT_NEAR (steps, std::round (steps), 1.0e-4f) << i;
        }
    }
}

TEST (DistortionProcessor, SampleAndHoldOfTwoChangesOnEverySecondSample)
{
    auto distortion = makeDistortion ({ { "distortion_mix", 1 }, { "distortion_sample_rate_reduction", 2 },
                                        { "distortion_sample_rate_reduce_mix", 1 }, { "distortion_wavefold_mix", 0 },
                                        { "distortion_hard_clip_gain", 1 } });
    juce::AudioBuffer<float> ramp (1, 8);
    for (int i = 0; i < 8; ++i)
        ramp.setSample (0, i, 0.1f * (float) (i + 1));

    distortion->process (ramp);
    // The hold starts at the cleared value 0 and takes a new input on the second, fourth, sixth
    // and eighth samples. Input 0.1 therefore never appears.
    const float expected[] { 0.0f, 0.2f, 0.2f, 0.4f, 0.4f, 0.6f, 0.6f, 0.8f };

    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (ramp.getSample (0, i), expected[i], 1.0e-6f) << i;
}

TEST (DistortionProcessor, HardClipAndMixZero)
{
    Channel channel;
    channel.mix = 1.0f;
    channel.foldMix = 0.0f;
    // The other fields keep their defaults, which include a gain of 3: 0.5 becomes 1.5 and is
    // clipped to 1, while -0.2 becomes -0.6 and passes.
    EXPECT_FLOAT_EQ (channel.processSample (0.5f), 1.0f);
    EXPECT_FLOAT_EQ (channel.processSample (-0.2f), -0.6f);

    // Three bits would visibly change the sine, so any trace of the wet signal breaks the exact
    // comparison.
    auto distortion = makeDistortion ({ { "distortion_mix", 0 }, { "distortion_bits", 3 } });
    auto signal = effects_test::makeSine (440.0, 48000.0, 480);
    const auto original = signal;
    distortion->process (signal);

    for (int i = 0; i < 480; ++i)
        ASSERT_EQ (signal.getSample (1, i), original.getSample (1, i));
}

TEST (DistortionProcessor, BitsGlideOver200ms)
{
    auto distortion = makeDistortion ({});
    distortion->setParameter ("distortion_bits", 8.0f);
    auto block = effects_test::makeConstant (0.0f, 32);
    distortion->process (block);
    // Together the two bounds show that the glide from 16 bits has begun and has not jumped.
    EXPECT_GT (distortion->getLeftChannel().bits, 15.9f);
    EXPECT_LT (distortion->getLeftChannel().bits, 16.0f);

    auto rest = effects_test::makeConstant (0.0f, 9600);
    effects_test::processInBlocks (*distortion, rest);
    EXPECT_FLOAT_EQ (distortion->getLeftChannel().bits, 8.0f);
    // The level count must follow the bits to the end of the glide: 2 to the power of 7 is 128.
    EXPECT_FLOAT_EQ (distortion->getLeftChannel().levels, 128.0f);
}
