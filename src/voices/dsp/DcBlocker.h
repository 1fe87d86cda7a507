#pragma once

#include <cmath>

/** A one-pole DC blocker, y = k (x - x[n-1]) + p y[n-1], with the gain
    k = (1 + p) / 2: 1 at the Nyquist frequency and less everywhere below, so
    inside a feedback loop it can only take energy out, never add it. The
    corner sits near 0.0016 of the rate (pole 0.99) until setCutoff() moves it.

    Held by value; used only by the thread that renders its owner.
*/
class DcBlocker
{
public:
    DcBlocker() = default;

    /** Clears both memories; the corner stays. */
    void reset() noexcept
    {
        previousInput = previousOutput = 0.0;
    }

    /** Puts the corner near hz at the rate (pole e^(-2 pi hz / rate)); keeps the memories. */
    void setCutoff (double hz, double sampleRate) noexcept
    {
        pole = std::exp (-2.0 * 3.141592653589793 * hz / sampleRate);
        gain = 0.5 * (1.0 + pole);
    }

    float processSample (float x) noexcept
    {
        const auto y = gain * ((double) x - previousInput) + pole * previousOutput;
        previousInput = x;
        previousOutput = y;
        return (float) y;
    }

    void process (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = processSample (samples[i]);
    }

private:
    // In double: with the pole this close to 1, single-precision rounding
    // would build up to a gain above 1.
    double previousInput = 0.0;
    double previousOutput = 0.0;
    double pole = 0.99;
    double gain = 0.995;
};
