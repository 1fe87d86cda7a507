#pragma once

#include <cmath>

/** Shapes shared by the analog and synthetic drum models. */
namespace drum_model_shapes
{
/** 1/12 in single precision, as the pitch exponents use it. */
constexpr float oneTwelfth = 0.083333336f;

/** Passes positive values and squashes negative ones, like a diode. */
inline float diode (float x) noexcept
{
    return x >= 0.0f ? x : 0.7f * (2.0f * x) / (1.0f + std::abs (2.0f * x));
}

/** Rational soft clip: x (x^2 + 27) / (9 x^2 + 27), held at +-1 beyond +-3. */
inline float softClip (float x) noexcept
{
    if (x < -3.0f)
        return -1.0f;

    if (x > 3.0f)
        return 1.0f;

    const auto x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

/** 0 for x <= 0 (and NaN), else min (x, 1). */
inline float clampUnit (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** 0 for x <= 0 (and NaN), x^2 below 1, else 1. */
inline float clampAndSquare (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x * x : 1.0f) : 0.0f;
}

/** A snare's decay setting: x when above 0 (0 for NaN), at most 10. */
inline float clampDecay (float x) noexcept
{
    return x > 0.0f ? (x < 10.0f ? x : 10.0f) : 0.0f;
}

/** hz / rate limited to 0..maximum (0 when not positive). */
inline float relativeFrequency (float hz, float sampleRate, float maximum) noexcept
{
    const auto f = hz / sampleRate;
    return f > 0.0f ? (f < maximum ? f : maximum) : 0.0f;
}
} // namespace drum_model_shapes
