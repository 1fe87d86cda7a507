#pragma once

/** A one-pole DC blocker, y = x - x[n-1] + 0.99 y[n-1]; it sits inside the
    plucked string's feedback loop.

    Held by value; used only by the thread that renders its owner.
*/
class DcBlocker
{
public:
    DcBlocker() = default;

    /** Clears both memories and sets the pole to 0.99. */
    void reset() noexcept
    {
        previousInput = previousOutput = 0.0f;
        gain = 0.99f;
    }

    float processSample (float x) noexcept
    {
        const auto y = x - previousInput + gain * previousOutput;
        previousInput = x;
        previousOutput = y;
        return y;
    }

    void process (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = processSample (samples[i]);
    }

private:
    float previousInput = 0.0f;
    float previousOutput = 0.0f;
    float gain = 0.99f;
};
