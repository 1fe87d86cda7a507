#pragma once

#include "AnchorRate.h"

#include <algorithm>
#include <cmath>

/** A gentle high-cut that gives a filtered sound above 48 kHz the level its
    highs have at 48 kHz, where what a filter does near the top of the band
    moves with the rate (StateVariableFilter's mean of its two passes rolls
    off 1.1 dB at 15 kHz at 48 kHz, 0.26 dB at 96 kHz).

    A symmetric three-tap filter, its taps a 96 kHz sample apart, fitted to
    the gain wanted at one frequency: flat at the bottom, falling smoothly
    towards the top. At 48 kHz and below it passes its input untouched, to
    the bit, and delays it by nothing; above, it delays by its middle tap (10
    microseconds at 96 kHz).

    Held by value; allocation-free; fit() may run on the render thread, which
    alone uses it.
*/
class AnchorRollOff
{
public:
    /** Flat; no correction at 48 kHz and below. */
    void prepare (double sampleRate) noexcept
    {
        reset();
        rate = sampleRate;
        active = std::isfinite (sampleRate) && sampleRate > anchor_rate::rate;
        spacing = std::clamp ((int) std::lround (sampleRate / (2.0 * anchor_rate::rate)), 1, maxSpacing);
        side = 0.0f;
        centre = 1.0f;
    }

    /** The gain at hz (below 24 kHz) is `gain`, from 1 down to a half; one
        outside that, or not finite, leaves the filter as it was. */
    void fit (double hz, double gain) noexcept
    {
        if (! active)
            return;

        const auto fall = 2.0 * (1.0 - std::cos (2.0 * 3.14159265358979323846 * hz * spacing / rate));

        if (! (fall > 1.0e-6) || ! (gain >= 0.5 && gain <= 1.0))
            return;

        // Within a quarter each, the side taps keep the response falling all the way up.
        side = (float) std::min ((1.0 - gain) / fall, 0.25);
        centre = 1.0f - 2.0f * side;
    }

    void reset() noexcept
    {
        std::fill (std::begin (history), std::end (history), 0.0f);
        position = 0;
    }

    float process (float x) noexcept
    {
        if (! active)
            return x;

        const auto length = 2 * spacing + 1;
        history[position] = x;
        const auto oldest = (position + 1) % length;
        const auto y = side * x + centre * history[(position + length - spacing) % length] + side * history[oldest];
        position = oldest;
        return y;
    }

    void process (float* samples, int numSamples) noexcept
    {
        if (active)
            for (int i = 0; i < numSamples; ++i)
                samples[i] = process (samples[i]);
    }

    bool isActive() const noexcept    { return active; }

private:
    static constexpr int maxSpacing = 8;
    double rate = anchor_rate::rate;
    bool active = false;
    int spacing = 1, position = 0;
    float side = 0.0f, centre = 1.0f;
    float history[2 * maxSpacing + 1] {};
};
