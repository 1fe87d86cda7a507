#include "samples/PreviewSlotPlayer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
juce::AudioBuffer<float> sine (int samples, double hz, double rate)
{
    juce::AudioBuffer<float> b (1, samples);
    for (int j = 0; j < samples; ++j)
        b.setSample (0, j, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * j / rate));
    return b;
}

/** A player prepared for the block and rate, started on the buffer (a 44.1 kHz sample). */
std::unique_ptr<PreviewSlotPlayer> startedPlayer (const juce::AudioBuffer<float>& b, int block, double outputRate)
{
    auto p = std::make_unique<PreviewSlotPlayer>();
    p->prepare (block, outputRate);
    p->setSource (&b, 44100.0);
    p->start();
    return p;
}

/** Renders until the player stops (at most maxBlocks) into one long buffer. */
std::vector<float> renderAll (PreviewSlotPlayer& p, int block, int maxBlocks)
{
    std::vector<float> out;
    juce::AudioBuffer<float> b (2, block);
    for (int i = 0; i < maxBlocks && p.render (b, block); ++i)
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
    return out;
}
} // namespace

TEST (PreviewSlotPlayer, StopReturnsAtOnceWithNothingPullingAudio)
{
    // JUCE's transport would wait up to a second here for a callback that never comes.
    const auto b = sine (44100, 441.0, 44100.0);
    const auto player = startedPlayer (b, 512, 48000.0);
    auto& p = *player;
    ASSERT_TRUE (p.isPlaying());

    const auto t0 = std::chrono::steady_clock::now();
    p.stop();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE (p.isPlaying());
    EXPECT_LT (elapsed, std::chrono::milliseconds (50));

    juce::AudioBuffer<float> out (2, 64);
    EXPECT_FALSE (p.render (out, 64));
}

TEST (PreviewSlotPlayer, EndsByItselfAtTheSampleEndAtTheSamplesOwnSpeed)
{
    struct Row { double outputRate; int block; };
    for (const Row row : { Row { 44100.0, 256 }, Row { 48000.0, 512 }, Row { 96000.0, 100 }, Row { 22050.0, 4096 } })
    {
        SCOPED_TRACE (row.outputRate);
        constexpr int length = 22050; // 0.5 s at 44.1 kHz
        const auto b = sine (length, 441.0, 44100.0);
        const auto player = startedPlayer (b, row.block, row.outputRate);
        auto& p = *player;
        const auto out = renderAll (p, row.block, 1000);
        EXPECT_FALSE (p.isPlaying()) << "stops without being told";

        // The last sounding sample sits at 0.5 s of output time.
        int last = (int) out.size() - 1;
        while (last > 0 && std::abs (out[(size_t) last]) < 1.0e-3f)
            --last;
        const double expectedEnd = length * row.outputRate / 44100.0;
        EXPECT_NEAR (last, expectedEnd, 0.002 * row.outputRate + 8);

        // 441 Hz stays 441 Hz: count upward zero crossings over the sound.
        int crossings = 0;
        for (int i = 1; i < last; ++i)
            crossings += out[(size_t) i - 1] < 0.0f && out[(size_t) i] >= 0.0f ? 1 : 0;
        EXPECT_NEAR (crossings, 441 / 2, 2);
    }
}

TEST (PreviewSlotPlayer, AStartAfterTheEndPlaysFromTheBeginningAgain)
{
    const auto b = sine (1000, 441.0, 44100.0);
    const auto player = startedPlayer (b, 256, 44100.0);
    auto& p = *player;
    const auto first = renderAll (p, 256, 100);
    ASSERT_FALSE (p.isPlaying());
    p.start();
    const auto second = renderAll (p, 256, 100);
    ASSERT_EQ (first.size(), second.size());
    EXPECT_EQ (first, second);
}

TEST (PreviewSlotPlayer, ABlockLargerThanPreparedIsStillRenderedWhole)
{
    const auto b = sine (44100, 441.0, 44100.0);
    const auto player = startedPlayer (b, 64, 48000.0); // a host that sends more than it announced
    auto& p = *player;
    juce::AudioBuffer<float> out (2, 4096);
    out.clear();
    ASSERT_TRUE (p.render (out, 4096));
    EXPECT_GT (out.getMagnitude (0, 3584, 512), 0.4f);
    EXPECT_GT (out.getMagnitude (1, 3584, 512), 0.4f);
}
