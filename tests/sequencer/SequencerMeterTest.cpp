// A track's meter is the rms of each channel of the block it just rendered,
// times the volume it is mixed with, to the bit.
#include "SequencerTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quaro::test;

namespace
{
float exactRms (const juce::AudioBuffer<float>& buffer, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        sum += (double) buffer.getSample (channel, i) * (double) buffer.getSample (channel, i);
    return (float) std::sqrt (sum / (double) buffer.getNumSamples());
}
} // namespace

TEST (SequencerMeter, IsEachChannelsRmsOfTheBlockTimesTheVolume)
{
    struct Row
    {
        int blockSize;
        int burstLength; // 0 = the whole block
        float level, volume;
    };
    const Row rows[] = { { 32, 0, 0.5f, 1.0f }, { 32, 7, 0.3f, 0.6f }, { 31, 19, 0.9f, 1.7f }, { 1, 0, 0.25f, 0.5f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << row.blockSize << ", burst " << row.burstLength);
        auto seq = makeSequencer (1, 48000.0, row.blockSize);
        auto* voice = recordingVoice (*seq, 1);
        voice->level = row.level;
        voice->burstLength = row.burstLength;
        seq->setTrackVolume (1, row.volume);
        seq->triggerTrack (1, 0, -1);

        juce::AudioBuffer<float> out (2, row.blockSize);
        seq->processBlock (out);

        const auto* rendered = seq->getTrackBuffer (1);
        ASSERT_NE (rendered, nullptr);
        const float left = exactRms (*rendered, 0) * row.volume;
        const float right = exactRms (*rendered, 1) * row.volume;
        EXPECT_GT (left, 0.0f);
        const auto meter = seq->getMeter (1);
        EXPECT_EQ (meter.left, left);
        EXPECT_EQ (meter.right, right);
        EXPECT_EQ (meter.average, (left + right) * 0.5f);
    }
}

TEST (SequencerMeter, EveryTrackOfABlockReadsItsOwnBuffer)
{
    // Seven tracks measured together, two of them silent: each meter still
    // reads its own track's block, and a silent track reads zeros.
    constexpr int numTracks = 7;
    constexpr int blockSize = 64;
    auto seq = makeSequencer (numTracks, 48000.0, blockSize);
    for (int k = 1; k <= numTracks; ++k)
    {
        auto* voice = recordingVoice (*seq, k);
        ASSERT_NE (voice, nullptr);
        voice->level = 0.05f * (float) k;
        voice->burstLength = 40 + 13 * k;
        seq->setTrackVolume (k, 0.3f + 0.2f * (float) k);
        if (k != 3 && k != 6)
            seq->triggerTrack (k, 0, -1);
    }

    juce::AudioBuffer<float> out (2, blockSize);
    for (int block = 0; block < 3; ++block)
    {
        seq->processBlock (out);
        for (int k = 1; k <= numTracks; ++k)
        {
            SCOPED_TRACE (testing::Message() << "block " << block << ", track " << k);
            const auto* rendered = seq->getTrackBuffer (k);
            ASSERT_NE (rendered, nullptr);
            const float volume = 0.3f + 0.2f * (float) k;
            const auto meter = seq->getMeter (k);
            EXPECT_EQ (meter.left, exactRms (*rendered, 0) * volume);
            EXPECT_EQ (meter.right, exactRms (*rendered, 1) * volume);
            if (k == 3 || k == 6)
            {
                EXPECT_EQ (meter.left, 0.0f);
            }
            else if (block == 0)
            {
                EXPECT_GT (meter.left, 0.0f);
            }
        }
    }
}

TEST (SequencerMeter, MasterReadsEachChannelOfWhatItsChainGaveTimesItsVolume)
{
    // The master's blocker takes the left channel's DC away block by block:
    // a reading of the mix before it, or of the other channel, shows. The
    // output is the chain's block times the master volume, once it settled.
    auto seq = makeSequencer (0);
    ensureBuiltInParameterDefinitions();
    // A constant level into the left channel (all DC, which the blockers take
    // away) and +level, -level ... into the right.
    addTrackWithVoice (*seq, std::make_unique<SignalVoice> ([] (int channel, juce::int64 t)
    {
        return channel == 0 ? 0.3f : ((t & 1) == 0 ? 0.2f : -0.2f);
    }), "stereo");
    seq->triggerTrack (1, 0, -1);

    juce::AudioBuffer<float> out (2, 32);
    for (int block = 0; block < 400; ++block)
    {
        out.clear();
        seq->processBlock (out);
        if (block < 200 || block % 50 != 0)
            continue;

        SCOPED_TRACE (testing::Message() << "block " << block);
        const auto meter = seq->getMeter (0);
        const float left = exactRms (out, 0), right = exactRms (out, 1);
        EXPECT_GT (left, 0.0f);
        EXPECT_LT (left, 0.5f * right);
        EXPECT_NEAR (meter.left, left, 2.0e-6f * left);
        EXPECT_NEAR (meter.right, right, 2.0e-6f * right);
    }
}
