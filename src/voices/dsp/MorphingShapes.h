#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** The oscillator shapes of the simple shapes voice: a sine, a triangle, and
    a saw and a square band-limited by a polynomial step correction (polyBLEP),
    and the morph that crossfades sine -> triangle -> saw -> square as the shape
    goes 0 -> 0.33 -> 0.66 -> 1.

    Plain functions of a phase in radians in [0, 2 pi) and the phase step per
    sample in radians; no state, no allocation, safe on any thread. Each shape
    is written without branches (both sides computed, one selected), so that
    morphLanes() over a row of unison copies compiles to vector code.
*/
namespace morphing_shapes
{
/** The polyBLEP residual of a unit step at cycle position 0, as poly_blep::correction,
    but with both sides always computed. */
inline float stepResidual (float t, float dt) noexcept
{
    const auto x = t / dt;
    const auto rising = 2.0f * x - x * x - 1.0f;
    const auto y = (t - 1.0f) / dt;
    const auto falling = y * y + 2.0f * y + 1.0f;
    return t < dt ? rising : (t > 1.0f - dt ? falling : 0.0f);
}

/** Rises from -1 to +1 over the cycle. */
inline float sawBlep (float phase, float increment) noexcept
{
    const auto t = juce::jlimit (0.0f, 0.9999f, phase / juce::MathConstants<float>::twoPi);
    const auto dt = increment / juce::MathConstants<float>::twoPi;
    const auto naive = 2.0f * t - 1.0f;
    const auto corrected = naive - stepResidual (t, dt);

    // Steps so small that the correction would divide by almost nothing are left alone.
    return dt >= 0.0001f ? corrected : naive;
}

/** +1 for the first half of the cycle, -1 for the second. */
inline float squareBlep (float phase, float increment) noexcept
{
    const auto t = juce::jlimit (0.0f, 0.9999f, phase / juce::MathConstants<float>::twoPi);
    const auto dt = increment / juce::MathConstants<float>::twoPi;
    const auto naive = t < 0.5f ? 1.0f : -1.0f;
    const auto u = t + 0.5f >= 1.0f ? t + 0.5f - 1.0f : t + 0.5f;
    const auto corrected = naive + stepResidual (t, dt) - stepResidual (u, dt);
    return dt >= 0.0001f ? corrected : naive;
}

/** -1 at phase 0, +1 at pi, -1 at 2 pi. */
inline float triangle (float phase) noexcept
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    const auto rising = 2.0f * phase / pi - 1.0f;
    const auto falling = 3.0f - 2.0f * phase / pi;
    return phase < pi ? rising : falling;
}

inline float sine (float phase) noexcept
{
    return std::sin (phase);
}

/** The morph for a row of phases and their steps at one shape, into out; shapes
    outside 0..1 play the nearest end. The shape's branch is taken once for the row. */
template <int numLanes>
inline void morphLanes (const float* phases, const float* increments, float shape, float* out) noexcept
{
    if (shape < 0.0f)
    {
        for (int i = 0; i < numLanes; ++i)
            out[i] = sine (phases[i]);
    }
    else if (shape <= 0.33f)
    {
        const auto k = shape / 0.33f;

        for (int i = 0; i < numLanes; ++i)
            out[i] = sine (phases[i]) * (1.0f - k) + triangle (phases[i]) * k;
    }
    else if (shape <= 0.66f)
    {
        const auto k = (shape - 0.33f) / 0.33f;

        for (int i = 0; i < numLanes; ++i)
            out[i] = sawBlep (phases[i], increments[i]) * k + triangle (phases[i]) * (1.0f - k);
    }
    else
    {
        const auto k = juce::jmin (1.0f, (shape - 0.66f) / 0.34f);

        for (int i = 0; i < numLanes; ++i)
            out[i] = sawBlep (phases[i], increments[i]) * (1.0f - k) + squareBlep (phases[i], increments[i]) * k;
    }
}

/** One sample of the morph. */
inline float morph (float phase, float shape, float increment) noexcept
{
    float out;
    morphLanes<1> (&phase, &increment, shape, &out);
    return out;
}
} // namespace morphing_shapes
