// The output guard filter's block path against its one-sample recursion:
// the same samples and the same states, bit for bit, whatever the channel
// count, block after block.
#include "shell/OutputLowPassFilter.h"
#include "SampleBits.h"

#include <gtest/gtest.h>

#include <random>

TEST (OutputLowPassFilter, ABlockFiltersEachChannelAsItsSampleRecursionDoes)
{
    struct Case
    {
        int channels;
        int blockSize;
        float cutoff, resonance;
    };
    const Case cases[] = { { 1, 64, 19200.0f, 0.7071f }, { 2, 512, 19200.0f, 0.7071f }, { 2, 33, 21600.0f, 0.5f },
                           { 3, 128, 2000.0f, 2.0f }, { 4, 7, 21600.0f, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, blocks of " << c.blockSize << ", " << c.cutoff << " Hz");
        const juce::dsp::ProcessSpec spec { 48000.0, (juce::uint32) c.blockSize, (juce::uint32) c.channels };
        OutputLowPassFilter byBlock, bySample;
        byBlock.prepare (spec, c.cutoff, c.resonance);
        bySample.prepare (spec, c.cutoff, c.resonance);

        std::minstd_rand random (11u + (unsigned) c.channels);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        juce::AudioBuffer<float> block (c.channels, c.blockSize);
        int mismatches = 0;
        for (int b = 0; b < 12; ++b)
        {
            // Loud blocks, then silence, so that the tiny states are snapped too.
            const float level = b < 6 ? 1.0f : 0.0f;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    block.setSample (ch, i, level * noise (random) * (float) (ch + 1) / (float) c.channels);

            juce::AudioBuffer<float> expected (block);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    expected.setSample (ch, i, bySample.processSample (ch, expected.getSample (ch, i)));
            bySample.snapToZero();

            byBlock.process (block);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    mismatches += sameBits (block.getSample (ch, i), expected.getSample (ch, i)) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0);

        // The states carried on: one more sample still agrees on every channel.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_TRUE (sameBits (byBlock.processSample (ch, 0.5f), bySample.processSample (ch, 0.5f))) << "channel " << ch;
    }
}
