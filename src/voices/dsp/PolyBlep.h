#pragma once

/** The polynomial band-limited step (polyBLEP) correction that the voices'
    band-limited saws and squares subtract at each step of the naive wave. */
namespace poly_blep
{
/** The residual of a unit step at cycle position 0, for the position t in the
    cycle (0..1) and the step per sample dt, both in cycles; 0 away from the step. */
inline float correction (float t, float dt) noexcept
{
    if (t < dt)
    {
        const auto x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }

    if (t > 1.0f - dt)
    {
        const auto x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }

    return 0.0f;
}
} // namespace poly_blep
