#pragma once

/** The four-point, third-order Hermite interpolator that the delay lines and
    wavetables share: the value between x0 and x1 at fraction t (0..1), from
    the points either side. Header-only, allocation-free, any thread. */
namespace dsp_interpolation
{
inline float hermite (float xm1, float x0, float x1, float x2, float t) noexcept
{
    const auto c = (x1 - xm1) * 0.5f;
    const auto v = x0 - x1;
    const auto w = c + v;
    const auto a = w + v + (x2 - x0) * 0.5f;
    const auto b = w + a;
    return ((a * t - b) * t + c) * t + x0;
}
} // namespace dsp_interpolation
