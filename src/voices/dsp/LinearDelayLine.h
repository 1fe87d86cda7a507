#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** A one-channel delay line with linear interpolation, computing exactly what
    juce::dsp::DelayLine<float, Linear> computes for one channel (the same
    buffer size, positions, clamping and interpolation), but inline: the comb,
    vibrato and feedback-delay blocks run several of these per sample, and the
    out-of-line calls and per-channel vectors of the framework's class cost
    more than the arithmetic.

    setMaximumDelayInSamples() allocates and clears; call it while preparing.
    Everything else is real-time safe. Used only by the thread that renders
    its owner.
*/
class LinearDelayLine
{
public:
    LinearDelayLine() { setMaximumDelayInSamples (0); }

    /** Sizes the buffer for delays up to the given length and clears it. */
    void setMaximumDelayInSamples (int maximumDelayInSamples)
    {
        totalSize = maximumDelayInSamples + 1 > 4 ? maximumDelayInSamples + 1 : 4;
        buffer.assign ((std::size_t) totalSize, 0.0f);
        reset();
    }

    int getMaximumDelayInSamples() const noexcept   { return totalSize - 1; }

    void reset() noexcept
    {
        writePos = readPos = 0;
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    }

    /** Limited to 0 .. getMaximumDelayInSamples(). */
    void setDelay (float newDelayInSamples) noexcept
    {
        const auto upperLimit = (float) (totalSize - 1);
        delay = newDelayInSamples < 0.0f ? 0.0f : (upperLimit < newDelayInSamples ? upperLimit : newDelayInSamples);
        delayInt = (int) std::floor (delay);
        delayFrac = delay - (float) delayInt;
    }

    float getDelay() const noexcept   { return delay; }

    void pushSample (float sample) noexcept
    {
        buffer[(std::size_t) writePos] = sample;
        writePos = writePos == 0 ? totalSize - 1 : writePos - 1;
    }

    /** The sample at the delay (the stored one when negative), moving the read position on. */
    float popSample (float delayInSamples = -1.0f) noexcept
    {
        if (delayInSamples >= 0.0f)
            setDelay (delayInSamples);

        auto index1 = readPos + delayInt;
        auto index2 = index1 + 1;

        if (index2 >= totalSize)
        {
            index1 %= totalSize;
            index2 %= totalSize;
        }

        const auto value1 = buffer[(std::size_t) index1];
        const auto value2 = buffer[(std::size_t) index2];
        readPos = readPos == 0 ? totalSize - 1 : readPos - 1;
        return value1 + delayFrac * (value2 - value1);
    }

private:
    std::vector<float> buffer;
    int totalSize = 4;
    int writePos = 0, readPos = 0;
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;
};
