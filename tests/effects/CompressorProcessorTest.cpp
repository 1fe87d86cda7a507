#include "EffectTestSupport.h"
#include "effects/CompressorProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
std::unique_ptr<CompressorProcessor> makeCompressor (double rate)
{
    auto compressor = std::make_unique<CompressorProcessor>();
    compressor->setSampleRate (rate);
    return compressor;
}

/** Settles the working values on the parameters by running silence. */
void settle (CompressorProcessor& compressor, double rate)
{
    auto silence = effects_test::makeConstant (0.0f, (int) (rate * 0.1));
    effects_test::processInBlocks (compressor, silence);
}

/** A sidechain source whose only buffer is track 3's, 16 samples of 1. */
struct FakeEngine : SidechainSource
{
    FakeEngine() : track3 (effects_test::makeConstant (1.0f, 16)) {}

    const juce::AudioBuffer<float>* getPreviousTrackBuffer (int index) const noexcept override
    {
        return index == 3 ? &track3 : nullptr;
    }

    juce::AudioBuffer<float> track3;
};
} // namespace

TEST (CompressorProcessor, StaticCurveTable)
{
    struct Row { float threshold, ratio, knee, level, expected; };
    const Row rows[] {
        { -18, 4, 6, -10, -6.0f },
        { -18, 4, 6, -15, -2.25f },
        { -18, 4, 6, -18, -0.5625f },
        { -18, 4, 6, -21, 0.0f },
        { -18, 4, 6, -40, 0.0f },
        { -18, 101, 6, -10, -8.0f }, // limiter: the knee does not apply
        { -18, 101, 0, -20, 0.0f },
        { -18, 4, 0, -18, 0.0f },    // hard knee: nothing at the threshold
        { -18, 4, 0, -10, -6.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.threshold) + " " + juce::String (row.ratio) + " " + juce::String (row.knee) + " " + juce::String (row.level));
        auto compressor = makeCompressor (44100.0);
        compressor->setParameter ("compressor_threshold", row.threshold);
        compressor->setParameter ("compressor_ratio", row.ratio);
        compressor->setParameter ("compressor_knee", row.knee);
        settle (*compressor, 44100.0);
        EXPECT_NEAR (compressor->computeGainReduction (row.level), row.expected, 1.0e-4f);
    }
}

TEST (CompressorProcessor, BallisticsAndSidechainFilterCoefficients)
{
    auto compressor = makeCompressor (44100.0);
    EXPECT_NEAR (compressor->getAttackCoefficient(), std::exp (-1.0 / 44.1), 1.0e-6);
    EXPECT_NEAR (compressor->getReleaseCoefficient(), std::exp (-1.0 / 4410.0), 1.0e-6);
    EXPECT_FLOAT_EQ (compressor->getSidechainFilter (0).g, 0.0031416032f);
    EXPECT_FLOAT_EQ (compressor->getSidechainFilter (1).c, 0.9968682f);

    compressor->setParameter ("compressor_sidechain_hpf", 500.0f);
    settle (*compressor, 44100.0);
    EXPECT_NEAR (compressor->getSidechainFilter (0).g, std::tan (juce::MathConstants<double>::pi * 500.0 / 44100.0), 1.0e-5);

    // Above 48 kHz the lowest cutoff stays at 48 Hz, not a thousandth of the rate.
    auto at192 = makeCompressor (192000.0);
    EXPECT_NEAR (at192->getSidechainFilter (0).g, std::tan (juce::MathConstants<double>::pi * 48.0 / 192000.0), 1.0e-7);
}

TEST (CompressorProcessor, CharacterSaturationTable)
{
    struct Row { float x, amount, expected; };
    const Row rows[] {
        { 0.5f, 1.0f, 0.93846f },
        { -0.5f, 1.0f, -0.85515f },
        { 0.5f, 0.0f, 0.5f },
    };

    for (const auto& row : rows)
        EXPECT_NEAR (CompressorProcessor::saturate (row.x, row.amount), row.expected, 1.0e-4f) << row.x << " " << row.amount;
}

TEST (CompressorProcessor, LoudSignalIsReducedByTheStaticCurve)
{
    auto compressor = makeCompressor (48000.0);
    compressor->setParameter ("compressor_knee", 0.0f);
    compressor->setParameter ("compressor_sidechain_hpf", 20.0f);
    auto signal = effects_test::makeSine (1000.0, 48000.0, 48000, 2, 1.0f); // 0 dBFS peaks
    effects_test::processInBlocks (*compressor, signal);

    // Peak detector at 0 dB, threshold -18, ratio 4: -13.5 dB of reduction.
    EXPECT_NEAR (compressor->getGainReductionDb(), -13.5f, 0.6f);
    EXPECT_NEAR (compressor->getInputLevelDb(), 0.0f, 0.2f);
    EXPECT_NEAR (effects_test::toDb (signal.getMagnitude (0, 40000, 8000)), -13.5, 0.8);
}

// A block of no samples meters nothing, whatever the blocks before it
// metered; the envelope itself goes on where it was.
TEST (CompressorProcessor, ABlockOfNoSamplesMetersNoReductionAndNoLevel)
{
    for (const bool fourLanes : { false, true })
    {
        SCOPED_TRACE (fourLanes ? "four lanes" : "the processor's lanes");
        CompressorProcessor::limitToFourLanes (fourLanes);
        auto compressor = makeCompressor (48000.0);
        auto signal = effects_test::makeSine (1000.0, 48000.0, 48000, 2, 1.0f);
        effects_test::processInBlocks (*compressor, signal);
        ASSERT_LT (compressor->getGainReductionDb(), -10.0f);

        juce::AudioBuffer<float> empty (2, 0);
        compressor->process (empty);
        EXPECT_EQ (compressor->getGainReductionDb(), 0.0f);
        EXPECT_EQ (compressor->getInputLevelDb(), -100.0f);
        EXPECT_EQ (compressor->getOutputLevelDb(), -100.0f);

        // The next loud block finds the reduction where the sine left it.
        auto more = effects_test::makeSine (1000.0, 48000.0, 32, 2, 1.0f);
        compressor->process (more);
        EXPECT_LT (compressor->getGainReductionDb(), -10.0f);
    }
    CompressorProcessor::limitToFourLanes (false);
}

TEST (CompressorProcessor, MixZeroIsIdentityButMetersStillRun)
{
    auto compressor = makeCompressor (48000.0);
    compressor->setParameter ("compressor_mix", 0.0f);
    settle (*compressor, 48000.0);

    auto signal = effects_test::makeSine (1000.0, 48000.0, 4800, 2, 1.0f);
    const auto original = signal;
    effects_test::processInBlocks (*compressor, signal);

    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (signal.getSample (0, i), original.getSample (0, i)) << i;

    EXPECT_LT (compressor->getGainReductionDb(), -5.0f);
}

TEST (CompressorProcessor, KeysFromAnotherTrackForItsBufferLengthOnly)
{
    FakeEngine engine;
    auto compressor = makeCompressor (48000.0);
    compressor->setSidechainSource (&engine);
    compressor->setParameter ("compressor_sidechain_source", 3.0f);
    compressor->setParameter ("compressor_attack", 0.01f);
    settle (*compressor, 48000.0);
    ASSERT_EQ (compressor->getSidechainSourceIndex(), 3);

    // A silent own input compresses only from the keyed first 16 samples.
    compressor->reset();
    auto block = effects_test::makeConstant (0.0f, 32);
    compressor->process (block);
    EXPECT_LT (compressor->getGainReductionDb(), -1.0f);
    EXPECT_NEAR (compressor->getInputLevelDb(), 0.0f, 0.1f);

    compressor->setParameter ("compressor_sidechain_source", 5.0f); // no buffer: own input
    settle (*compressor, 48000.0);
    auto quiet = effects_test::makeConstant (0.0f, 32);
    compressor->process (quiet);
    EXPECT_EQ (compressor->getInputLevelDb(), -100.0f);
}

TEST (CompressorProcessor, MakeupSurvivesAPreparationAtANewRate)
{
    auto compressor = makeCompressor (44100.0);
    compressor->setParameter ("compressor_makeup_gain", 12.0f);
    compressor->setParameter ("compressor_threshold", 0.0f);
    settle (*compressor, 44100.0);
    compressor->setSampleRate (48000.0);

    auto signal = effects_test::makeConstant (0.01f, 64);
    compressor->process (signal);
    EXPECT_NEAR (signal.getSample (0, 63), 0.01f * std::pow (10.0f, 0.6f), 1.0e-4f);
}

namespace
{
/** A sidechain source handing out a copy of the first frames of a buffer as track 1's. */
struct CopyingEngine : SidechainSource
{
    void keyFrom (const juce::AudioBuffer<float>& source, int frames)
    {
        key.makeCopyOf (source);
        key.setSize (2, frames, true, false, true);
    }

    const juce::AudioBuffer<float>* getPreviousTrackBuffer (int index) const noexcept override
    {
        return index == 1 && key.getNumSamples() > 0 ? &key : nullptr;
    }

    juce::AudioBuffer<float> key;
};

/** Seeded stereo noise with a swell, loud enough to compress. */
juce::AudioBuffer<float> makeProgramme (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random random (77);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, (0.2f + 0.6f * (float) (i % 97) / 97.0f) * (random.nextFloat() - 0.5f));

    return buffer;
}
} // namespace

// However a block is split into the processor's inner runs, a key holding the
// very samples of the block's own input sounds as keying from the input does,
// over the key's length and past it.
TEST (CompressorProcessor, KeyOfTheOwnSamplesSoundsAsTheOwnInputInBlocksOfAnyLength)
{
    struct Row { int blockLength, keyLength; };
    const Row rows[] { { 200, 200 }, { 200, 137 }, { 200, 64 }, { 77, 13 }, { 129, 128 }, { 300, 1 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.blockLength) + " frames keyed for " + juce::String (row.keyLength));
        CopyingEngine engine;
        auto keyed = makeCompressor (48000.0);
        auto own = makeCompressor (48000.0);
        keyed->setSidechainSource (&engine);

        for (auto* compressor : { keyed.get(), own.get() })
        {
            compressor->setParameter ("compressor_sidechain_source", compressor == keyed.get() ? 1.0f : -1.0f);
            compressor->setParameter ("compressor_threshold", -30.0f);
            compressor->setParameter ("compressor_attack", 0.3f);
            compressor->setParameter ("compressor_release", 20.0f);
            compressor->setParameter ("compressor_character", 0.4f);
            settle (*compressor, 48000.0);
        }

        const auto input = makeProgramme (row.blockLength * 4);
        auto keyedOutput = input, ownOutput = input;

        for (int start = 0; start < input.getNumSamples(); start += row.blockLength)
        {
            juce::AudioBuffer<float> block (keyedOutput.getArrayOfWritePointers(), 2, start, row.blockLength);
            engine.keyFrom (block, row.keyLength);
            keyed->process (block);
        }

        effects_test::processInBlocks (*own, ownOutput, 32);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (keyedOutput.getSample (c, i), ownOutput.getSample (c, i)) << "channel " << c << ", frame " << i;

        EXPECT_LT (own->getGainReductionDb(), -1.0f);
    }
}

namespace
{
bool sameOrBothNaN (float a, float b)   { return a == b || (std::isnan (a) && std::isnan (b)); }

/** What the output meter reads for a block: the loudest magnitude in it, NaN passed over. */
float plainOutputLevelDb (const juce::AudioBuffer<float>& block)
{
    auto peak = 0.0f;

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (const auto x = std::abs (block.getSample (c, i)); x > peak)
                peak = x;

    return peak > 1.0e-10f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
}
} // namespace

// A compressor whose settings rest runs its blocks in lanes with the settings
// held in registers; one whose side-chain filter's frequency glides by less
// than it ever applies runs them sample by sample with the same settings; and
// where the processor has eight lanes, a third keeps to four. They sound alike
// to the bit, and the meters read what the output holds, through silence, NaN,
// infinity and extreme levels and gains.
TEST (CompressorProcessor, HeldSettingsSoundAsAGlideThatAppliesNothing)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row { const char* name; float scale; int oddFrame; float oddValue; float ratio, makeup, character, mix; };
    const Row rows[] {
        { "programme", 1.0f, -1, 0.0f, 4.0f, 0.0f, 0.0f, 1.0f },
        { "silence", 0.0f, -1, 0.0f, 4.0f, 0.0f, 0.0f, 1.0f },
        { "limiter with makeup", 1.0f, -1, 0.0f, 101.0f, 30.0f, 0.0f, 1.0f },
        { "saturated, half wet", 1.0f, -1, 0.0f, 8.0f, 12.0f, 0.7f, 0.5f },
        { "huge", 1.0e30f, -1, 0.0f, 4.0f, 30.0f, 0.0f, 1.0f },
        { "tiny", 1.0e-30f, -1, 0.0f, 4.0f, 30.0f, 0.3f, 1.0f },
        { "NaN mid-block", 1.0f, 1000 * 32 + 20, nan, 4.0f, 0.0f, 0.0f, 1.0f },
        { "infinity", 1.0f, 700, inf, 4.0f, 6.0f, 0.5f, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto held = makeCompressor (48000.0);
        auto gliding = makeCompressor (48000.0);
        auto fourLanes = makeCompressor (48000.0);

        for (auto* compressor : { held.get(), gliding.get(), fourLanes.get() })
        {
            compressor->setParameter ("compressor_threshold", -30.0f);
            compressor->setParameter ("compressor_ratio", row.ratio);
            compressor->setParameter ("compressor_attack", 0.3f);
            compressor->setParameter ("compressor_release", 20.0f);
            compressor->setParameter ("compressor_makeup_gain", row.makeup);
            compressor->setParameter ("compressor_character", row.character);
            compressor->setParameter ("compressor_mix", row.mix);
            settle (*compressor, 48000.0);
        }

        auto input = makeProgramme (32 * 1200);
        input.applyGain (row.scale);

        if (row.oddFrame >= 0)
            input.setSample (0, row.oddFrame, row.oddValue);

        auto heldOutput = input, glidingOutput = input, fourLanesOutput = input;

        for (int start = 0; start < input.getNumSamples(); start += 32)
        {
            // 20 Hz and 20.05 Hz in turn: the filter is only retuned for a tenth of a hertz.
            gliding->setParameter ("compressor_sidechain_hpf", (start / 32) % 2 == 0 ? 20.05f : 20.0f);
            juce::AudioBuffer<float> heldBlock (heldOutput.getArrayOfWritePointers(), 2, start, 32);
            juce::AudioBuffer<float> glidingBlock (glidingOutput.getArrayOfWritePointers(), 2, start, 32);
            juce::AudioBuffer<float> fourLanesBlock (fourLanesOutput.getArrayOfWritePointers(), 2, start, 32);
            held->process (heldBlock);
            gliding->process (glidingBlock);
            CompressorProcessor::limitToFourLanes (true);
            fourLanes->process (fourLanesBlock);
            CompressorProcessor::limitToFourLanes (false);

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < 32; ++i)
                {
                    ASSERT_PRED2 (sameOrBothNaN, heldBlock.getSample (c, i), glidingBlock.getSample (c, i))
                        << "channel " << c << ", frame " << start + i;
                    ASSERT_PRED2 (sameOrBothNaN, heldBlock.getSample (c, i), fourLanesBlock.getSample (c, i))
                        << "four lanes, channel " << c << ", frame " << start + i;
                }
            }

            ASSERT_PRED2 (sameOrBothNaN, held->getGainReductionDb(), gliding->getGainReductionDb()) << start;
            ASSERT_EQ (held->getInputLevelDb(), gliding->getInputLevelDb()) << start;
            ASSERT_EQ (held->getOutputLevelDb(), gliding->getOutputLevelDb()) << start;
            ASSERT_PRED2 (sameOrBothNaN, held->getGainReductionDb(), fourLanes->getGainReductionDb()) << start;
            ASSERT_EQ (held->getOutputLevelDb(), fourLanes->getOutputLevelDb()) << start;
            ASSERT_FLOAT_EQ (held->getOutputLevelDb(), plainOutputLevelDb (heldBlock)) << start;
        }

        if (row.scale == 1.0f && row.oddFrame < 0)
        {
            EXPECT_LT (held->getGainReductionDb(), -1.0f);
        }
    }
}
