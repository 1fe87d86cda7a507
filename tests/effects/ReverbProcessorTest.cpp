#include "EffectTestSupport.h"
#include "effects/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
std::unique_ptr<ReverbProcessor> makeReverb (double rate, std::initializer_list<std::pair<const char*, float>> settings)
{
    auto reverb = std::make_unique<ReverbProcessor>();
    reverb->setSampleRate (rate);

    for (const auto& info : reverb->getParameterInfos())
        reverb->setParameter (info.id, info.defaultValue);

    for (const auto& [id, value] : settings)
        reverb->setParameter (id, value);

    return reverb;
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
    EXPECT_GT (signal.getRMSLevel (0, 9600, 9600), 1.0e-4f);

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
        EXPECT_GT (signal.getRMSLevel (0, 9600, 9600), 1.0e-4f);
        EXPECT_GT (signal.getRMSLevel (1, 9600, 9600), 1.0e-4f);
    }
}

TEST (ReverbProcessor, DecayScalesTheRoomSize)
{
    struct Row { float decay, scale; };
    for (const auto& row : { Row { 0.1f, 0.0f }, Row { 0.01f, 0.0f }, Row { 1.0f, 0.5f }, Row { 2.0f, 0.6505f }, Row { 10.0f, 1.0f }, Row { 50.0f, 1.0f } })
        EXPECT_NEAR (ReverbProcessor::getDecayRoomScale (row.decay), row.scale, 1.0e-4f) << row.decay;

    auto reverb = makeReverb (48000.0, { { "reverb_enabled", 1 }, { "reverb_room_size", 1 }, { "reverb_decay", 1 } });
    auto block = effects_test::makeConstant (0.0f, 480);
    effects_test::processInBlocks (*reverb, block);
    EXPECT_NEAR (reverb->getNetworkParameters().roomSize, 0.5f, 1.0e-4f);
}

TEST (ReverbProcessor, MonoUsesChannelZeroOnly)
{
    auto reverb = makeReverb (44100.0, { { "reverb_enabled", 1 }, { "reverb_mix", 1 } });
    auto mono = effects_test::makeSine (440.0, 44100.0, 4410, 1);
    effects_test::processInBlocks (*reverb, mono);
    EXPECT_TRUE (std::isfinite (mono.getRMSLevel (0, 0, 4410)));
    EXPECT_GT (mono.getRMSLevel (0, 2205, 2205), 1.0e-4f);
}
