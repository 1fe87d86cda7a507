// The inline pieces the effects run on, against what they stand in for: the
// maths library within a few parts in 10^7 (floor and round exactly),
// juce::IIRFilter and juce::Reverb bit for bit.
#include "effects/BiquadSection.h"
#include "effects/BufferSilence.h"
#include "effects/BiquadDesign.h"
#include "effects/EffectMath.h"
#include "effects/ReverbNetwork.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
bool sameBits (float a, float b)
{
    // Comparing bytes tells -0 from +0, which == does not, and accepts a NaN only with the same
    // bits. Tests that allow any NaN ask for that separately.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** Seeded values spread over [low, high], ends included. */
std::vector<float> spread (float low, float high, int count, std::uint32_t seed)
{
    // The two ends come first, then count values between them, so the result holds count + 2. The
    // same seed gives the same values, which makes a failure repeatable.
    std::vector<float> values { low, high };
    PseudoRandom random (seed);

    for (int i = 0; i < count; ++i)
        values.push_back (low + (high - low) * random.nextUnit());

    return values;
}

struct Approximation
{
    const char* name;
    std::function<float (float)> inline_;
    // The reference works in double, so its own rounding is far below the errors allowed here.
    std::function<double (double)> exact;
    float low, high;
    double relativeError;
};

TEST (EffectMath, ApproximationsStayWithinAFewPartsInTenMillion)
{
    // The narrow ranges are needed because the wide ones hardly reach them: of 20000 values spread
    // evenly up to 1e6, fewer than one on average falls below 2, where log2 crosses zero.
    const std::vector<Approximation> cases {
        { "exp2", EffectMath::exp2, [] (double x) { return std::exp2 (x); }, -120.0f, 120.0f, 4.0e-7 },
        { "exp2 near 0", EffectMath::exp2, [] (double x) { return std::exp2 (x); }, -1.0f, 1.0f, 4.0e-7 },
        { "log2", EffectMath::log2, [] (double x) { return std::log2 (x); }, 1.0e-9f, 1.0e6f, 4.0e-7 },
        { "log2 near 1", EffectMath::log2, [] (double x) { return std::log2 (x); }, 0.5f, 2.0f, 4.0e-7 },
        { "tanh", EffectMath::tanh, [] (double x) { return std::tanh (x); }, -20.0f, 20.0f, 6.0e-7 },
        { "tanh near 0", EffectMath::tanh, [] (double x) { return std::tanh (x); }, -0.2f, 0.2f, 6.0e-7 },
    };

    for (const auto& test : cases)
    {
        for (auto x : spread (test.low, test.high, 20000, 99))
        {
            const auto exact = test.exact ((double) x);
            // log2 near 1 is compared with its scale, not with its vanishing value.
            const auto scale = std::max (std::abs (exact), std::string (test.name).rfind ("log2", 0) == 0 ? 1.0 : 0.0);
            // For exp2 and tanh the error is relative to the exact value. For log2 the scale is at
            // least 1: log2 (1.001) is about 0.0014 but may be off by 4e-7, while log2 (1024) = 10
            // may be off by 4e-6. A NaN from the function fails the comparison too.
            ASSERT_LE (std::abs ((double) test.inline_ (x) - exact), test.relativeError * scale)
                << test.name << " at " << x;
        }
    }
}

TEST (EffectMath, ExtremesSaturateAndNaNStaysNaN)
{
    // Out of range input stops at the smallest normal float and at 2^127, so callers get neither
    // zero nor infinity.
    EXPECT_EQ (EffectMath::exp2 (-1000.0f), std::exp2 (-126.0f));
    EXPECT_FLOAT_EQ (EffectMath::exp2 (1000.0f), std::exp2 (127.0f));
    EXPECT_EQ (EffectMath::tanh (50.0f), 1.0f);
    EXPECT_EQ (EffectMath::tanh (-50.0f), -1.0f);
    // A clamp can quietly turn NaN into one of its limits, depending on the order of its
    // comparisons. These two checks pin down that it does not.
    EXPECT_TRUE (std::isnan (EffectMath::exp2 (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE (std::isnan (EffectMath::tanh (std::numeric_limits<float>::quiet_NaN())));
}

// The master's soft clip runs in as many lanes as the processor has; every
// lane, and the samples left over past the last whole register, give what
// tanh gives sample by sample.
TEST (EffectMath, ScaledTanhInLanesIsTanhOfEachSampleBitForBit)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    auto values = spread (-30.0f, 30.0f, 997, 17);

    // Each value is inserted at the same place, so the twelve end up at positions 5 to 16 in
    // reverse order, NaN first. That is early enough for the short lengths below to meet them,
    // both inside whole registers and among the samples left over.
    for (float v : { 0.0f, -0.0f, 0.0625f, -0.0625f, 0.06249999f, 1.0e-40f, -1.0e-40f, 3.0e38f, -3.0e38f, inf, -inf,
                     std::numeric_limits<float>::quiet_NaN() })
        values.insert (values.begin() + 5, v);

    // A gain of 0 turns infinity into NaN, -2 flips the signs, and 1e30 makes ordinary values
    // overflow or saturate.
    for (const auto gain : { 0.8f, 0.0f, -2.0f, 1.0e30f })
    {
        // The lengths lie on and around multiples of 4 and 8. The full 1011 values leave three
        // over for either width.
        for (const auto length : { 0, 1, 3, 4, 7, 8, 9, 15, 17, 31, (int) values.size() })
        {
            SCOPED_TRACE (testing::Message() << "gain " << gain << ", " << length << " samples");
            auto samples = values;
            EffectMath::scaledTanh (samples.data(), length, gain);

            for (size_t i = 0; i < values.size(); ++i)
            {
                // Samples from length onwards must be untouched, so a lane written past the end is
                // caught here.
                const auto expected = (int) i < length ? EffectMath::tanh (values[i] * gain) : values[i];
                ASSERT_TRUE (sameBits (samples[i], expected) || (std::isnan (samples[i]) && std::isnan (expected)))
                    << values[i] << " became " << samples[i] << ", not " << expected;
            }
        }
    }
}

TEST (EffectMath, FloorAndRoundMatchTheLibraryBitForBit)
{
    auto values = spread (-40000.0f, 40000.0f, 20000, 5);

    // 0.49999997 is the largest float below 0.5; adding 0.5 and taking the floor would wrongly
    // give 1. Floats from 8388608 (2^23) on have no fraction, and 3e9 does not fit a 32-bit int.
    // Halves must round away from zero, so 2.5 gives 3 and -2.5 gives -3.
    for (float v : { 0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f, 8388607.5f,
                     -8388607.5f, 8388608.0f, 3.0e9f, -3.0e9f, 1.0e-40f, -1.0e-40f,
                     std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        values.push_back (v);

    // The wide range rarely comes this close to zero, where the sign matters: rounding -0.3 must
    // give -0, not +0.
    for (auto v : spread (-3.0f, 3.0f, 5000, 6))
        values.push_back (v);

    for (auto v : values)
    {
        EXPECT_TRUE (sameBits (EffectMath::floor (v), std::floor (v))) << "floor " << v;
        EXPECT_TRUE (sameBits (EffectMath::round (v), std::round (v))) << "round " << v;
    }

    EXPECT_TRUE (std::isnan (EffectMath::floor (std::numeric_limits<float>::quiet_NaN())));
}

TEST (EffectMath, PositivePartKeepsWhatIsAboveZeroAndGivesZeroForTheRest)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Row { float x, expected; };

    for (const auto& row : { Row { 2.5f, 2.5f }, Row { 1.0e-40f, 1.0e-40f }, Row { inf, inf }, Row { -3.0f, 0.0f },
                             Row { -1.0e-40f, 0.0f }, Row { -0.0f, 0.0f }, Row { -inf, 0.0f },
                             Row { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
    {
        SCOPED_TRACE (row.x);
        // The comparison by bits makes sure that -0 comes out as +0 and that the tiny 1e-40 is not
        // flushed to zero.
        EXPECT_TRUE (sameBits (EffectMath::positivePart (row.x), row.expected));
    }
}

std::vector<float> noise (int count, std::uint32_t seed, float level)
{
    std::vector<float> samples ((size_t) count);
    PseudoRandom random (seed);

    // Subtracting 0.5 centres the noise on zero, so its peaks reach half of level.
    for (auto& s : samples)
        s = level * (random.nextUnit() - 0.5f);

    return samples;
}

TEST (BufferSilence, TheRingsPeakCoversTheWindowAcrossItsEnd)
{
    constexpr int size = 11;

    // Each case puts one loud sample in the ring and asks for a window;
    // the window finds it only where it covers that sample.
    struct Case { int loudAt, first, count; };
    // The window from 7 over 6 places covers 7 to 10, then 0 and 1. It must find the loud sample
    // at 9 and at 1 but not at 3. A count of 0 gives a peak of 0, and a count of the full size
    // covers the ring from any start.
    const Case cases[] = { { 2, 0, 5 }, { 5, 0, 5 }, { 9, 7, 6 }, { 1, 7, 6 }, { 3, 7, 6 },
                           { 10, 10, 1 }, { 0, 10, 1 }, { 6, 4, 0 }, { 6, 4, size } };

    for (const auto& c : cases)
    {
        std::vector<float> ring ((size_t) size, 0.25f);
        // The loud sample is negative, so a search that forgot the magnitude would return 0.25.
        ring[(size_t) c.loudAt] = -3.0f;

        auto expected = 0.0f;
        // The modulo walks the ring one place at a time, a plain reference that needs no special
        // case at the end.
        for (int k = 0; k < c.count; ++k)
            expected = std::max (expected, std::abs (ring[(size_t) ((c.first + k) % size)]));

        EXPECT_EQ (BufferSilence::peakOfRing (ring.data(), size, c.first, c.count), expected)
            << "loud at " << c.loudAt << ", window from " << c.first << " of " << c.count;
    }
}

TEST (BiquadSection, RunsAsJuceIIRFilterBitForBit)
{
    const std::vector<juce::IIRCoefficients> designs {
        BiquadDesign::lowShelf (48000.0, 200.0, 0.707, 3.0f),
        BiquadDesign::highShelf (48000.0, 4000.0, 0.707, 0.25f),
        BiquadDesign::peak (48000.0, 1000.0, 4.0, 2.0f),
        BiquadDesign::highPass (48000.0, 80.0, 0.707),
    };

    // Loud noise, then a decay into the range where outputs are snapped.
    auto input = noise (3000, 3, 1.0f);
    // The factor falls to about 7e-14 by the last sample.
    for (int i = 1500; i < 3000; ++i)
        input[(size_t) i] *= std::pow (0.98f, (float) (i - 1500));

    for (const auto& design : designs)
    {
        // The raw and the block path each need their own pair of filters, because every call
        // changes the filter's memory.
        juce::IIRFilter rawReference, blockReference;
        BiquadSection raw, block;
        rawReference.setCoefficients (design);
        blockReference.setCoefficients (design);
        raw.setCoefficients (design);
        block.setCoefficients (design);

        auto expected = input, actual = input;

        // Both sides are cut at the same places, since a block's end can change the state that the
        // next block starts from. 37 is no multiple of a lane width, and the last block holds just
        // 3 samples.
        for (int start = 0; start < (int) input.size(); start += 37)
        {
            const auto n = std::min (37, (int) input.size() - start);
            blockReference.processSamples (expected.data() + start, n);
            block.processBlock (actual.data() + start, n);
        }

        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_TRUE (sameBits (raw.processSample (input[i]), rawReference.processSingleSampleRaw (input[i]))) << i;
            ASSERT_TRUE (sameBits (actual[i], expected[i])) << i;
        }
    }

    // In series, across sections sample by sample, as one block after another.
    std::array<BiquadSection, 4> series, oneByOne;
    for (size_t k = 0; k < designs.size(); ++k)
    {
        series[k].setCoefficients (designs[k]);
        oneByOne[k].setCoefficients (designs[k]);
    }

    auto expected = input, actual = input;
    for (int start = 0; start < (int) input.size(); start += 32)
    {
        const auto n = std::min (32, (int) input.size() - start);
        // Each section finishes the block before the next one starts. The interleaved order must
        // give the same bits, because a section's output depends on its own earlier input and not
        // on what the later sections have done.
        for (auto& section : oneByOne)
            section.processBlock (expected.data() + start, n);
        BiquadSection::processSeries<4> ({ &series[0], &series[1], &series[2], &series[3] }, actual.data() + start, n);
    }

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (sameBits (actual[i], expected[i])) << i;

    // Two channels side by side in paired lanes, against each channel on its own:
    // sample by sample through processSample, or in blocks through processSeries.
    const auto other = noise (3000, 4, 0.5f);

    for (const auto snap : { BiquadSection::Snap::everySample, BiquadSection::Snap::atEnd })
    {
        SCOPED_TRACE (snap == BiquadSection::Snap::everySample ? "every sample" : "at the end");
        std::array<BiquadSection, 4> pairedLeft, pairedRight, aloneLeft, aloneRight;

        // The right channel takes the designs shifted by one, wrapping at the end, so the two
        // lanes of a pair have different coefficients. A mix-up between lanes would stay hidden if
        // both sides used the same filter.
        for (size_t k = 0; k < designs.size(); ++k)
            for (auto* section : { &pairedLeft[k], &pairedRight[k], &aloneLeft[k], &aloneRight[k] })
                section->setCoefficients (designs[(k + (section == &pairedRight[k] || section == &aloneRight[k] ? 1 : 0)) % designs.size()]);

        auto expectedLeft = input, expectedRight = other, actualLeft = input, actualRight = other;

        for (int start = 0; start < (int) input.size(); start += 29)
        {
            const auto n = std::min (29, (int) input.size() - start);

            // The reference must snap at the same moments as the paired call: at the end of the
            // block through processSeries, or after each sample through processSample.
            if (snap == BiquadSection::Snap::atEnd)
            {
                BiquadSection::processSeries<4> ({ &aloneLeft[0], &aloneLeft[1], &aloneLeft[2], &aloneLeft[3] }, expectedLeft.data() + start, n);
                BiquadSection::processSeries<4> ({ &aloneRight[0], &aloneRight[1], &aloneRight[2], &aloneRight[3] }, expectedRight.data() + start, n);
            }
            else
            {
                // Each sample passes through all four sections before the next one enters.
                for (int i = start; i < start + n; ++i)
                    for (size_t k = 0; k < 4; ++k)
                    {
                        expectedLeft[(size_t) i] = aloneLeft[k].processSample (expectedLeft[(size_t) i]);
                        expectedRight[(size_t) i] = aloneRight[k].processSample (expectedRight[(size_t) i]);
                    }
            }

            BiquadSection::processPairedSeries<4> ({ &pairedLeft[0], &pairedLeft[1], &pairedLeft[2], &pairedLeft[3] },
                                                   { &pairedRight[0], &pairedRight[1], &pairedRight[2], &pairedRight[3] },
                                                   actualLeft.data() + start, actualRight.data() + start, n, snap);
        }

        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_TRUE (sameBits (actualLeft[i], expectedLeft[i])) << "left " << i;
            ASSERT_TRUE (sameBits (actualRight[i], expectedRight[i])) << "right " << i;
        }
    }

    // Before its first coefficients a block passes through, as juce::IIRFilter's does.
    BiquadSection fresh;
    // Nothing has been set on this section, so its starting coefficients must leave every sample
    // exactly as it was.
    auto untouched = input;
    fresh.processBlock (untouched.data(), (int) untouched.size());
    EXPECT_EQ (untouched, input);
}

TEST (ReverbNetwork, RendersAsJuceReverbBitForBit)
{
    // At 8 kHz the shortest all-pass holds fewer samples than a run.
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        juce::Reverb reference;
        ReverbNetwork network;
        reference.setSampleRate (rate);
        network.setSampleRate (rate);

        // Processing works in place, so the reference gets its own copies of the same noise.
        auto left = noise (6000, 11, 1.0f), right = noise (6000, 12, 1.0f), mono = noise (6000, 13, 1.0f);
        auto expectedLeft = left, expectedRight = right, expectedMono = mono;
        juce::Reverb monoReference;
        ReverbNetwork monoNetwork;
        monoReference.setSampleRate (rate);
        monoNetwork.setSampleRate (rate);

        // Settings move between blocks of uneven length, freeze included.
        PseudoRandom random (21);
        for (int start = 0, block = 0; start < 6000; ++block)
        {
            // The lengths run 1, 38, 75 and so on, wrapping at 200, which moves the block edges
            // against the ends of the delay lines.
            const auto n = std::min (1 + (block * 37) % 200, 6000 - start);
            juce::Reverb::Parameters p;
            p.roomSize = random.nextUnit();
            p.damping = random.nextUnit();
            p.wetLevel = random.nextUnit();
            p.dryLevel = random.nextUnit();
            p.width = random.nextUnit();
            // New values are drawn for every block but sent only in some. Block 3 switches
            // freezing on, and block 6, the next change sent, switches it off again.
            p.freezeMode = block % 7 == 3 ? 1.0f : 0.0f;

            // Every third block a change, in stretches of 15 blocks with
            // stretches between in which the settings arrive and hold.
            if (block % 3 == 0 && (block / 15) % 2 == 0)
            {
                reference.setParameters (p);
                network.setParameters (p);
                monoReference.setParameters (p);
                monoNetwork.setParameters (p);
            }

            reference.processStereo (expectedLeft.data() + start, expectedRight.data() + start, n);
            network.processStereo (left.data() + start, right.data() + start, n);
            monoReference.processMono (expectedMono.data() + start, n);
            monoNetwork.processMono (mono.data() + start, n);
            start += n;

            // Block 20 falls in a stretch without changes, so the reset is tested on settled
            // settings. The mono pair is not reset and keeps ringing.
            if (block == 20)
            {
                reference.reset();
                network.reset();
            }
        }

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (sameBits (left[i], expectedLeft[i])) << rate << " left " << i;
            ASSERT_TRUE (sameBits (right[i], expectedRight[i])) << rate << " right " << i;
            ASSERT_TRUE (sameBits (mono[i], expectedMono[i])) << rate << " mono " << i;
        }
    }
}
// Held settings send whole runs through the combs' lanes (eight or four wide,
// as the processor has them) and the rest through the single combs; every
// run's lengths and line offsets change, so lanes meet wraps at every lane
// position. The lanes hold to juce::Reverb's sample by sample arithmetic
// through NaN, infinity, overflow, the smallest values and freezing.
TEST (ReverbNetwork, HeldSettingsRenderAsJuceReverbThroughExtremes)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row { const char* name; double rate; float scale; int oddFrame; float oddValue; float freeze; };
    // An oddFrame of -1 means no special value. Noise scaled by 3e38 peaks at 1.5e38, less than a
    // factor of three below the largest float, and noise scaled by 1e-37 stays close to the
    // smallest normal one.
    const Row rows[] {
        { "short lines", 8000.0, 1.0f, -1, 0.0f, 0.0f },
        { "programme", 44100.0, 1.0f, -1, 0.0f, 0.0f },
        { "frozen", 48000.0, 1.0f, -1, 0.0f, 1.0f },
        { "smallest values", 22050.0, 1.0e-37f, -1, 0.0f, 0.0f },
        { "overflow", 44100.0, 3.0e38f, -1, 0.0f, 0.0f },
        { "NaN", 8000.0, 1.0f, 2001, nan, 0.0f },
        { "infinity", 48000.0, 1.0f, 2002, -inf, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::Reverb::Parameters p;
        p.roomSize = 0.9f;
        p.damping = 0.35f;
        p.wetLevel = 0.7f;
        p.dryLevel = 0.4f;
        p.width = 0.8f;

        juce::Reverb reference;
        ReverbNetwork network;
        reference.setSampleRate (row.rate);
        network.setSampleRate (row.rate);
        reference.setParameters (p);
        network.setParameters (p);

        constexpr int length = 9000;
        auto left = noise (length, 31, row.scale), right = noise (length, 32, row.scale);

        if (row.oddFrame >= 0)
            left[(size_t) row.oddFrame] = right[(size_t) row.oddFrame + 7] = row.oddValue;

        // Input, then a tail of silence.
        std::fill (left.begin() + length / 2, left.end(), 0.0f);
        std::fill (right.begin() + length / 2, right.end(), 0.0f);
        auto expectedLeft = left, expectedRight = right;

        for (int start = 0, block = 0; start < length; ++block)
        {
            const auto n = std::min (1 + (block * 29) % 150, length - start);

            // Freezing once the lines are full, so the frozen lines hold sound.
            if (block == 40)
            {
                p.freezeMode = row.freeze;
                reference.setParameters (p);
                network.setParameters (p);
            }

            reference.processStereo (expectedLeft.data() + start, expectedRight.data() + start, n);
            network.processStereo (left.data() + start, right.data() + start, n);
            start += n;
        }

        // Any NaN matches any other, since its sign and payload may depend on the instructions
        // used. Infinities and signed zeros must still agree exactly.
        const auto same = [] (float a, float b) { return sameBits (a, b) || (std::isnan (a) && std::isnan (b)); };

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (same (left[i], expectedLeft[i])) << "left " << i << ": " << left[i] << " and " << expectedLeft[i];
            ASSERT_TRUE (same (right[i], expectedRight[i])) << "right " << i << ": " << right[i] << " and " << expectedRight[i];
        }

        // The tail rings, so the lines took the input.
        if (row.scale == 1.0f && row.oddFrame < 0)
        {
            EXPECT_GT (std::abs (left.back()), 1.0e-4f);
        }
    }
}
} // namespace
