#pragma once

#include "AnchorRate.h"

#include <cmath>
#include <numbers>

/** An oscillator's phase, in radians in [0, 2 pi), stepped at 48 kHz ticks
    and read at any rate between them, so that a render at any rate has the
    phase a render at 48 kHz has at the same time.

    A phase summed in single precision once a sample drifts by its roundings,
    the more samples it takes: over a few seconds at 192 kHz a 117 Hz ring
    came a sixtieth of a cycle away from where it is at 48 kHz, and a ring
    deep enough to cross zero put a hit's first milliseconds 2 dB away. Here
    the sum is the one made at 48 kHz, round for round; between two ticks the
    phase moves on in a straight line. At 48 kHz each sample is a tick, and
    the phase the sum itself.

    Held by value; prepare() where the owner prepares, the rest on the
    owner's render thread. Header-only, allocation-free.
*/
class AnchorTickPhase
{
public:
    static constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

    /** Ticks per sample at the rate; the phase goes on from its last tick. */
    void prepare (double sampleRate) noexcept
    {
        const auto steps = anchor_rate::stepsPerSample (sampleRate, anchor_rate::Scope::everyRate);
        ticksPerSample = steps;
        everySample = std::abs (steps - 1.0) <= 1.0e-6;
        between = 0.0;
    }

    /** Back to phase 0. */
    void reset() noexcept   { ticked = 0.0f; between = 0.0; }

    /** The step of a tick for a frequency, as the 48 kHz sum takes it. */
    static float tickIncrement (float hz) noexcept   { return twoPi * hz / (float) anchor_rate::rate; }

    /** One sample on, at the given step per tick: the phase there. */
    float advance (float increment) noexcept
    {
        if (everySample)
            return ticked = wrap (ticked + increment);

        between += ticksPerSample;

        while (between >= 1.0)
        {
            between -= 1.0;
            ticked = wrap (ticked + increment);
        }

        const auto phase = ticked + (float) between * increment;
        return phase < twoPi ? phase : phase - twoPi;
    }

private:
    static float wrap (float phase) noexcept
    {
        if (phase >= twoPi)
            phase -= twoPi;

        // A rate far beyond the range could leave several turns in one step.
        return phase < twoPi && phase > -twoPi ? phase : std::fmod (phase, twoPi);
    }

    float ticked = 0.0f;
    // Ticks past the last one: in double precision, so that at a rate of
    // no whole number of ticks a sample they keep to the time for hours.
    double between = 0.0, ticksPerSample = 1.0;
    bool everySample = true;
};
