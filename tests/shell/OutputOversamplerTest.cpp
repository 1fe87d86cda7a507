// The output oversampler against the framework's polyphase IIR oversampler
// (maximum quality, whole-sample latency) run up and straight down between
// the two guard filters, one pass each: the same latency and the same
// samples, bit for bit, on a long varied stereo signal cut into blocks of
// many lengths.
#include "shell/OutputOversampler.h"
#include "SampleBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace
{
/** Two different channels: noise, sines just below Nyquist, impulses,
    silence long enough for the states to be snapped to zero, a faint hiss
    near the snapping threshold and full-scale square waves. */
juce::AudioBuffer<float> variedSignal (unsigned seed)
{
    constexpr int segment = 3000;
    constexpr int segments = 7;
    juce::AudioBuffer<float> signal (2, segment * segments);
    std::minstd_rand random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const int part = i / segment;
        const auto t = (float) i;
        float l = 0.0f, r = 0.0f;
        switch (part)
        {
            case 0: l = noise (random); r = 0.5f * noise (random); break;
            case 1: l = std::sin (t * 0.49f * juce::MathConstants<float>::twoPi);
                    r = 0.8f * std::sin (t * 0.47f * juce::MathConstants<float>::twoPi); break;
            case 2: l = (i % 257 == 0) ? 1.0f : 0.0f; r = (i % 101 == 3) ? -0.7f : 0.0f; break;
            case 3: break;
            case 4: l = 1.0e-7f * noise (random); r = 3.0e-8f * noise (random); break;
            case 5: l = (i / 7) % 2 == 0 ? 1.0f : -1.0f; r = (i / 3) % 2 == 0 ? 0.9f : -0.9f; break;
            default: l = 0.3f * noise (random) + 0.5f * std::sin (t * 0.4f); r = 0.0f; break;
        }
        signal.setSample (0, i, l);
        signal.setSample (1, i, r);
    }
    return signal;
}

/** Both channels of the first total samples, to the bit. */
void expectSameBits (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int total)
{
    int mismatches = 0, firstMismatch = -1;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            if (! sameBits (actual.getSample (ch, i), expected.getSample (ch, i)))
            {
                ++mismatches;
                if (firstMismatch < 0)
                    firstMismatch = i;
            }
    EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch;
}

} // namespace

TEST (OutputOversampler, MatchesTheFrameworksOversamplerBitForBit)
{
    struct Case
    {
        int stages;
        std::vector<int> blockLengths; // cycled through to the signal's end
        bool flushDenormals;
    };
    const Case cases[] = { { 2, { 512 }, true },
                           { 2, { 1 }, false },
                           { 2, { 7, 33, 1, 512, 129, 2 }, true },
                           { 2, { 31, 64, 3 }, false },
                           { 1, { 100, 1, 17 }, true },
                           { 3, { 255, 5 }, true },
                           { 4, { 64, 13 }, false } };

    const auto signal = variedSignal (33u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.stages << " stages, first block " << c.blockLengths.front()
                                         << (c.flushDenormals ? ", denormals flushed" : ""));
        std::optional<juce::ScopedNoDenormals> noDenormals;
        if (c.flushDenormals)
            noDenormals.emplace();

        const int longest = *std::max_element (c.blockLengths.begin(), c.blockLengths.end());
        juce::dsp::Oversampling<float> reference (2, (size_t) c.stages,
                                                  juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        reference.initProcessing ((size_t) longest);
        OutputOversampler ours (c.stages);
        OutputLowPassFilter referenceBefore, referenceAfter, before, after;
        const juce::dsp::ProcessSpec spec { 48000.0, (juce::uint32) longest, 2 };
        for (auto* f : { &referenceBefore, &before })
            f->prepare (spec, 19200.0f, 0.7071f);
        for (auto* f : { &referenceAfter, &after })
            f->prepare (spec, 21600.0f, 0.5f);

        EXPECT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());
        EXPECT_TRUE (sameBits (ours.getLatencyInSamples(), reference.getLatencyInSamples()))
            << ours.getLatencyInSamples() << " against " << reference.getLatencyInSamples();

        juce::AudioBuffer<float> expected (signal), actual (signal);
        const int total = signal.getNumSamples();
        size_t next = 0;
        for (int pos = 0; pos < total; next = (next + 1) % c.blockLengths.size())
        {
            const int length = juce::jmin (c.blockLengths[next], total - pos);
            // Once, half way, both start again from rest.
            if (pos <= total / 2 && pos + length > total / 2)
            {
                reference.reset();
                ours.reset();
                for (auto* f : { &referenceBefore, &referenceAfter, &before, &after })
                    f->reset();
            }
            juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, pos, length);
            referenceBefore.process (view);
            juce::dsp::AudioBlock<float> block (view);
            reference.processSamplesUp (block);
            reference.processSamplesDown (block);
            referenceAfter.process (view);
            ours.process (actual.getWritePointer (0, pos), actual.getWritePointer (1, pos), length, before, after);
            pos += length;
        }

        expectSameBits (actual, expected, total);
        // A stage that went silent would match a silent reference only if both failed.
        EXPECT_GT (actual.getMagnitude (0, 0, total), 0.5f);
        EXPECT_GT (actual.getMagnitude (1, 0, total), 0.5f);
    }
}

// Snapping on a grid instead of at the end of each call: a stream cut into
// calls of any lengths gives the samples the framework gives in calls of
// the grid's interval.
TEST (OutputOversampler, SnappingOnAGridGivesTheSameSamplesHoweverTheStreamIsCut)
{
    struct Case
    {
        int stages, interval;
        std::vector<int> blockLengths; // cycled through to the signal's end
    };
    const Case cases[] = { { 2, 32, { 7, 33, 1, 512, 129, 2 } },
                           { 2, 32, { 1 } },
                           { 1, 64, { 31, 64, 3 } },
                           { 3, 32, { 333 } } };

    const juce::ScopedNoDenormals noDenormals;
    const auto signal = variedSignal (7u);
    const int total = signal.getNumSamples();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.stages << " stages, grid of " << c.interval << ", first block " << c.blockLengths.front());
        juce::dsp::Oversampling<float> reference (2, (size_t) c.stages,
                                                  juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        reference.initProcessing ((size_t) c.interval);
        OutputOversampler ours (c.stages);
        OutputLowPassFilter referenceBefore, referenceAfter, before, after;
        const juce::dsp::ProcessSpec spec { 48000.0, (juce::uint32) c.interval, 2 };
        for (auto* f : { &referenceBefore, &before })
            f->prepare (spec, 19200.0f, 0.7071f);
        for (auto* f : { &referenceAfter, &after })
            f->prepare (spec, 21600.0f, 0.5f);

        juce::AudioBuffer<float> expected (signal), actual (signal);
        for (int pos = 0; pos < total; pos += c.interval)
        {
            juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, pos, juce::jmin (c.interval, total - pos));
            referenceBefore.process (view);
            juce::dsp::AudioBlock<float> block (view);
            reference.processSamplesUp (block);
            reference.processSamplesDown (block);
            referenceAfter.process (view);
        }

        size_t next = 0;
        for (int pos = 0; pos < total; next = (next + 1) % c.blockLengths.size())
        {
            const int length = juce::jmin (c.blockLengths[next], total - pos);
            const OutputOversampler::SnapGrid grid { c.interval, c.interval - pos % c.interval };
            ours.process (actual.getWritePointer (0, pos), actual.getWritePointer (1, pos), length, before, after, grid);
            pos += length;
        }

        expectSameBits (actual, expected, total);
        EXPECT_GT (actual.getMagnitude (0, 0, total), 0.5f);
    }
}
