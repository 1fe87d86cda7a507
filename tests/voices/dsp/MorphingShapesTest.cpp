/*
 * Checks the stateless waveform functions, which map a phase in radians, and for the stepped
 * shapes a phase increment, to one sample. The blend across the shape control is tested against
 * its own component functions, and those are then tested by themselves: the sine against the
 * library, the others at known points. A last test runs a phase accumulator and compares the
 * aliasing of the corrected saw with that of a plain one.
 */
#include "voices/dsp/MorphingShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

/** The naive saw, for comparison with the band-limited one. */
float naiveSaw (float phase)
{
    // Rises from -1 at phase 0 towards 1 at the end of the cycle, the same direction and range as
    // the band-limited saw.
    return 2.0f * phase / twoPi - 1.0f;
}

/** The amplitude of one frequency in a signal (cycles per sample), by correlation. */
double amplitudeAt (const std::vector<float>& x, double cyclesPerSample)
{
    double re = 0.0, im = 0.0;

    for (size_t i = 0; i < x.size(); ++i)
    {
        re += x[i] * std::cos (juce::MathConstants<double>::twoPi * cyclesPerSample * (double) i);
        im += x[i] * std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * (double) i);
    }

    // A sine of amplitude A sums to A x N / 2 in magnitude, hence the factor 2 / N. This is exact
    // only if the signal holds whole cycles of the frequency.
    return 2.0 * std::sqrt (re * re + im * im) / (double) x.size();
}
} // namespace

TEST (MorphingShapes, CrossfadesSineTriangleSawSquareAcrossTheShape)
{
    struct Row { float shape; float sine, triangle, saw, square; };
    // The pure shapes sit at 0, 0.33, 0.66 and 1, and values outside are clamped. The last span is
    // 0.34 wide, so 0.83 is its middle: 0.17 / 0.34 = 0.5. In the span before it, 0.5 gives 0.17 /
    // 0.33 = 0.515 of saw.
    const Row rows[] {
        { -0.5f, 1, 0, 0, 0 },
        { 0.0f, 1, 0, 0, 0 },
        { 0.165f, 0.5f, 0.5f, 0, 0 },
        { 0.33f, 0, 1, 0, 0 },
        { 0.5f, 0, 1.0f - 0.17f / 0.33f, 0.17f / 0.33f, 0 },
        { 0.66f, 0, 0, 1, 0 },
        { 0.83f, 0, 0, 0.5f, 0.5f },
        { 1.0f, 0, 0, 0, 1 },
        { 1.5f, 0, 0, 0, 1 },
    };
    constexpr float increment = twoPi * 0.01f;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "shape " << row.shape);

        for (int k = 0; k < 64; ++k)
        {
            const auto phase = twoPi * (float) k / 64.0f;
            // The expectation uses the library's triangle, saw and square functions themselves, so
            // this test proves the mixing weights and not the shapes.
            const auto expected = row.sine * std::sin (phase) + row.triangle * morphing_shapes::triangle (phase)
                                + row.saw * morphing_shapes::sawBlep (phase, increment)
                                + row.square * morphing_shapes::squareBlep (phase, increment);
            ASSERT_NEAR (morphing_shapes::morph (phase, row.shape, increment), expected, 2.0e-5f) << "phase " << phase;
        }
    }
}

TEST (MorphingShapes, TheSineFollowsTheLibrarySineOverTheWholeCycle)
{
    auto worst = 0.0;

    for (int k = 0; k <= 100000; ++k)
    {
        // The last k would give a full 2 pi, which is outside the cycle, so the phase stops at the
        // largest float below it.
        const auto phase = juce::jmin (std::nextafter (twoPi, 0.0f), twoPi * (float) k / 100000.0f);
        worst = std::max (worst, std::abs ((double) morphing_shapes::sine (phase) - std::sin ((double) phase)));
    }

    EXPECT_LT (worst, 3.0e-7);
}

TEST (MorphingShapes, ShapesHaveTheirLevelsAwayFromTheSteps)
{
    constexpr float increment = twoPi * 0.01f;
    struct Row { float phase; float triangle, saw, square; };
    // The quarter points lie 25 increments from the nearest step, so they show the uncorrected
    // levels, such as 2 x 0.25 - 1 = -0.5 for the saw.
    const Row rows[] {
        { 0.25f * twoPi, 0.0f, -0.5f, 1.0f },
        // The square's step: the correction lands it half way.
        { 0.5f * twoPi, 1.0f, 0.0f, 0.0f },
        { 0.75f * twoPi, 0.0f, 0.5f, -1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.phase);
        EXPECT_NEAR (morphing_shapes::triangle (row.phase), row.triangle, 1.0e-5f);
        EXPECT_NEAR (morphing_shapes::sawBlep (row.phase, increment), row.saw, 1.0e-5f);
        EXPECT_NEAR (morphing_shapes::squareBlep (row.phase, increment), row.square, 1.0e-5f);
    }

    // Below a step of 0.0001 cycles the correction is off.
    EXPECT_EQ (morphing_shapes::sawBlep (0.0f, twoPi * 0.00005f), -1.0f);
    EXPECT_EQ (morphing_shapes::squareBlep (0.0f, twoPi * 0.00005f), 1.0f);
}

TEST (MorphingShapes, TheCorrectedSawAliasesLessThanTheNaiveOne)
{
    // A 5 kHz saw at 44.1 kHz: its 7th harmonic folds back to 9.1 kHz.
    constexpr double cycles = 5000.0 / 44100.0;
    const auto increment = (float) (cycles * juce::MathConstants<double>::twoPi);
    std::vector<float> corrected, naive;
    float phase = 0.0f;

    for (int i = 0; i < 44100; ++i)
    {
        corrected.push_back (morphing_shapes::sawBlep (phase, increment));
        naive.push_back (naiveSaw (phase));
        phase += increment;

        // One subtraction is enough, because the increment of about 0.71 is far smaller than a
        // cycle.
        if (phase >= twoPi)
            phase -= twoPi;
    }

    // The 7th harmonic is at 7 x 0.11338 = 0.79365 cycles per sample and folds to 0.20635, which
    // is 9100 Hz.
    const auto alias = 1.0 - 7.0 * cycles + 0.0;
    EXPECT_LT (amplitudeAt (corrected, alias), 0.5 * amplitudeAt (naive, alias));
    // The fundamental must stay within 15%, so the lower alias cannot come from a saw that is
    // merely quieter.
    EXPECT_NEAR (amplitudeAt (corrected, cycles), amplitudeAt (naive, cycles), 0.15 * amplitudeAt (naive, cycles));
}
