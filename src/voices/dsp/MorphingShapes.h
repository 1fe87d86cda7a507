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
constexpr float cyclesPerRadian = 1.0f / juce::MathConstants<float>::twoPi;

/** The polyBLEP residual of a unit step at cycle position 0, as poly_blep::correction,
    but with both sides always computed, and the step given with its reciprocal. */
inline float stepResidual (float t, float dt, float perStep) noexcept
{
    const auto x = t * perStep;
    const auto rising = 2.0f * x - x * x - 1.0f;
    const auto y = (t - 1.0f) * perStep;
    const auto falling = y * y + 2.0f * y + 1.0f;
    return t < dt ? rising : (t > 1.0f - dt ? falling : 0.0f);
}

/** Rises from -1 to +1 over the cycle. */
inline float sawBlep (float phase, float increment) noexcept
{
    const auto t = juce::jlimit (0.0f, 0.9999f, phase * cyclesPerRadian);
    const auto dt = increment * cyclesPerRadian;
    const auto naive = 2.0f * t - 1.0f;
    const auto corrected = naive - stepResidual (t, dt, 1.0f / dt);

    // Steps so small that the correction would divide by almost nothing are left alone.
    return dt >= 0.0001f ? corrected : naive;
}

/** +1 for the first half of the cycle, -1 for the second. */
inline float squareBlep (float phase, float increment) noexcept
{
    const auto t = juce::jlimit (0.0f, 0.9999f, phase * cyclesPerRadian);
    const auto dt = increment * cyclesPerRadian;
    const auto perStep = 1.0f / dt;
    const auto naive = t < 0.5f ? 1.0f : -1.0f;
    const auto u = t + 0.5f >= 1.0f ? t + 0.5f - 1.0f : t + 0.5f;
    const auto corrected = naive + stepResidual (t, dt, perStep) - stepResidual (u, dt, perStep);
    return dt >= 0.0001f ? corrected : naive;
}

/** -1 at phase 0, +1 at pi, -1 at 2 pi. */
inline float triangle (float phase) noexcept
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto twoPerPi = 2.0f / pi;
    const auto rising = phase * twoPerPi - 1.0f;
    const auto falling = 3.0f - phase * twoPerPi;
    return phase < pi ? rising : falling;
}

/** The sine of a phase in [0, 2 pi), without a library call: folded into
    -pi/2 .. pi/2, where the odd series to the 11th power stays within 1e-7 of it. */
inline float sine (float phase) noexcept
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto halfPi = juce::MathConstants<float>::halfPi;
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    // Both folds are taken before the choice, so that a loop of these has no branch to keep.
    const auto falling = pi - phase;
    const auto wrapped = phase - twoPi;
    const auto x = phase < halfPi ? phase : (phase < pi + halfPi ? falling : wrapped);
    const auto x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f
                   + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
}

/** Calls laneFunction (i) for each lane of a row. A row of several lanes stays
    a loop, which the compiler vectorises: unrolled whole, its selects would
    stay scalar code. */
template <int numLanes, typename LaneFunction>
inline void forEachLane (LaneFunction&& laneFunction) noexcept
{
    if constexpr (numLanes == 1)
    {
        laneFunction (0);
    }
    else
    {
       #if defined (__GNUC__)
        #pragma GCC unroll 1
       #endif
        for (int i = 0; i < numLanes; ++i)
            laneFunction (i);
    }
}

/** The morph for a row of phases and their steps at one shape, into out; shapes
    outside 0..1 play the nearest end. The shape's branch is taken once for the row. */
template <int numLanes>
inline void morphLanes (const float* __restrict phases, const float* __restrict increments, float shape,
                        float* __restrict out) noexcept
{
    if (shape <= 0.33f)
    {
        // Below 0 the triangle's weight stays 0: the sine alone.
        const auto k = juce::jmax (0.0f, shape) / 0.33f;
        forEachLane<numLanes> ([=] (int i) { out[i] = sine (phases[i]) * (1.0f - k) + triangle (phases[i]) * k; });
    }
    else if (shape <= 0.66f)
    {
        const auto k = (shape - 0.33f) / 0.33f;
        forEachLane<numLanes> ([=] (int i)
                               { out[i] = sawBlep (phases[i], increments[i]) * k + triangle (phases[i]) * (1.0f - k); });
    }
    else
    {
        const auto k = juce::jmin (1.0f, (shape - 0.66f) / 0.34f);
        forEachLane<numLanes> ([=] (int i)
                               { out[i] = sawBlep (phases[i], increments[i]) * (1.0f - k) + squareBlep (phases[i], increments[i]) * k; });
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
