#pragma once

#include "PolyBlep.h"

#include <juce_core/juce_core.h>

#include <cmath>

/** The oscillator shapes of the simple shapes voice: a sine, a triangle, and
    a saw and a square band-limited by a polynomial step correction (polyBLEP),
    and the morph that crossfades sine -> triangle -> saw -> square as the shape
    goes 0 -> 0.33 -> 0.66 -> 1.

    Plain functions of a phase in radians in [0, 2 pi) and the phase step per
    sample in radians; no state, no allocation, safe on any thread.
*/
namespace morphing_shapes
{
/** Rises from -1 to +1 over the cycle. */
inline float sawBlep (float phase, float increment) noexcept
{
    const auto t = juce::jlimit (0.0f, 0.9999f, phase / juce::MathConstants<float>::twoPi);
    const auto dt = increment / juce::MathConstants<float>::twoPi;
    const auto naive = 2.0f * t - 1.0f;

    // Steps so small that the correction would divide by almost nothing are left alone.
    return dt >= 0.0001f ? naive - poly_blep::correction (t, dt) : naive;
}

/** +1 for the first half of the cycle, -1 for the second. */
inline float squareBlep (float phase, float increment) noexcept
{
    const auto t = juce::jlimit (0.0f, 0.9999f, phase / juce::MathConstants<float>::twoPi);
    const auto dt = increment / juce::MathConstants<float>::twoPi;
    const auto naive = t < 0.5f ? 1.0f : -1.0f;

    if (dt < 0.0001f)
        return naive;

    auto u = t + 0.5f;

    if (u >= 1.0f)
        u -= 1.0f;

    return naive + poly_blep::correction (t, dt) - poly_blep::correction (u, dt);
}

/** -1 at phase 0, +1 at pi, -1 at 2 pi. */
inline float triangle (float phase) noexcept
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    return phase < pi ? 2.0f * phase / pi - 1.0f : 3.0f - 2.0f * phase / pi;
}

/** One sample of the morph; shapes outside 0..1 play the nearest end. */
inline float morph (float phase, float shape, float increment) noexcept
{
    if (shape < 0.0f)
        return std::sin (phase);

    if (shape <= 0.33f)
    {
        const auto k = shape / 0.33f;
        return std::sin (phase) * (1.0f - k) + triangle (phase) * k;
    }

    if (shape <= 0.66f)
    {
        const auto k = (shape - 0.33f) / 0.33f;
        return sawBlep (phase, increment) * k + triangle (phase) * (1.0f - k);
    }

    const auto k = juce::jmin (1.0f, (shape - 0.66f) / 0.34f);
    return sawBlep (phase, increment) * (1.0f - k) + squareBlep (phase, increment) * k;
}
} // namespace morphing_shapes
