/*
 * Fills buffers with values that encode their own channel and index, pulls blocks through the
 * source and tells from the output which source sample landed where. The source is given only a
 * buffer's address, so the tests declare each buffer first and it outlives the source. The read
 * position carries over between pulls, so their order matters.
 */
#include "samples/AtomicBufferAudioSource.h"

#include <gtest/gtest.h>

namespace
{
/** Channel c, sample j holds (c + 1) * 1000 + j. */
juce::AudioBuffer<float> ramp (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int j = 0; j < samples; ++j)
            b.setSample (c, j, (float) ((c + 1) * 1000 + j));
    return b;
}

// The default fill is a value ramp() never produces, so a channel the source skipped (-1) can be
// told from one it silenced (0).
juce::AudioBuffer<float> pull (AtomicBufferAudioSource& s, int channels, int n, float fill = -1.0f)
{
    juce::AudioBuffer<float> out (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (out.getWritePointer (c), fill, n);
    s.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, n));
    return out;
}
} // namespace

TEST (AtomicBufferAudioSource, CopiesChannelsAndSpreadsMonoOverAll)
{
    struct Row { int sourceChannels, destChannels; std::vector<int> expectedSourceChannel; };
    // -1: left alone.
    const Row rows[] = { { 1, 2, { 0, 0 } }, { 2, 2, { 0, 1 } }, { 3, 2, { 0, 1 } }, { 2, 3, { 0, 1, -1 } } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.sourceChannels) + " -> " + juce::String (row.destChannels));
        const auto b = ramp (row.sourceChannels, 100);
        AtomicBufferAudioSource s;
        s.setBuffer (&b);
        const auto out = pull (s, row.destChannels, 10);
        for (int c = 0; c < row.destChannels; ++c)
        {
            const int src = row.expectedSourceChannel[(size_t) c];
            // For 2 -> 3 the channels hold 1003, 2003 and the untouched -1.
            EXPECT_EQ (out.getSample (c, 3), src < 0 ? -1.0f : (float) ((src + 1) * 1000 + 3));
        }
        EXPECT_EQ (s.getNextReadPosition(), 10);
    }
}

TEST (AtomicBufferAudioSource, PlaysOnceThenDeliversSilence)
{
    const auto b = ramp (1, 25);
    AtomicBufferAudioSource s;
    s.setBuffer (&b);
    pull (s, 2, 20);
    // Only samples 20 to 24 are left: index 4 holds 1000 + 24, and index 5 onwards is silence.
    const auto tail = pull (s, 2, 20);
    EXPECT_EQ (tail.getSample (0, 4), 1024.0f);
    EXPECT_EQ (tail.getSample (1, 5), 0.0f);
    EXPECT_EQ (tail.getSample (0, 19), 0.0f);
    EXPECT_EQ (s.getNextReadPosition(), 25);

    const auto after = pull (s, 2, 20);
    // The fill would give a magnitude of 1, so 0 shows that silence was written.
    EXPECT_EQ (after.getMagnitude (0, 20), 0.0f) << "never loops";
    EXPECT_EQ (s.getNextReadPosition(), 25);
}

TEST (AtomicBufferAudioSource, ANewBufferStartsFromItsBeginning)
{
    const auto first = ramp (1, 100), second = ramp (2, 100);
    AtomicBufferAudioSource s;
    s.setBuffer (&first);
    pull (s, 2, 30);
    s.setBuffer (&second);
    const auto out = pull (s, 2, 5);
    // 2000 is sample 0 of channel 1; a position kept from the first buffer would give 2030.
    EXPECT_EQ (out.getSample (1, 0), 2000.0f);

    s.setNextReadPosition (1000);
    EXPECT_EQ (s.getNextReadPosition(), 100) << "clamped to the length";
    s.setBuffer (nullptr);
    EXPECT_EQ (s.getTotalLength(), 0);
    EXPECT_EQ (pull (s, 2, 5).getMagnitude (0, 5), 0.0f);
}
