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

    Above 48 kHz an owner may have it read between the points a line at
    48 kHz would have held (setAnchorSpan()): the interpolation then damps
    what passes as much per second as at 48 kHz, where a loop around the line
    would otherwise ring brighter and longer at a higher rate.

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

        if (spanned)
            setDelay (delay);
    }

    int getMaximumDelayInSamples() const noexcept   { return totalSize - 1; }

    void reset() noexcept
    {
        writeIndex = readIndex = totalSize - 1;
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    }

    /** Samples at the rate per sample at 48 kHz: above 1, reads go between
        points that far apart (see the class note); 1 or less reads as the
        framework's class does. Call while preparing. */
    void setAnchorSpan (float samplesPerAnchorSample) noexcept
    {
        span = samplesPerAnchorSample > 1.0f ? samplesPerAnchorSample : 1.0f;
        inverseSpan = 1.0f / span;
        spanned = span > 1.0f;
        setDelay (delay);
    }

    /** Limited to 0 .. getMaximumDelayInSamples(). */
    void setDelay (float newDelayInSamples) noexcept
    {
        const auto upperLimit = (float) (totalSize - 1);
        delay = newDelayInSamples < 0.0f ? 0.0f : (upperLimit < newDelayInSamples ? upperLimit : newDelayInSamples);
        delayInt = (int) std::floor (delay);
        delayFrac = delay - (float) delayInt;

        if (spanned) [[unlikely]]
            placeTaps();
    }

    float getDelay() const noexcept   { return delay; }

    /** The shortest delay a read at the given one takes samples from. */
    float nearestReadFor (float delayInSamples) const noexcept
    {
        return spanned ? std::floor (delayInSamples * inverseSpan) * span : delayInSamples;
    }

    void pushSample (float sample) noexcept
    {
        buffer[(std::size_t) writeIndex] = sample;
        writeIndex = writeIndex + 1 < totalSize ? writeIndex + 1 : 0;
    }

    /** The sample at the delay (the stored one when negative), moving the read position on. */
    float popSample (float delayInSamples = -1.0f) noexcept
    {
        if (delayInSamples >= 0.0f)
            setDelay (delayInSamples);

        if (spanned) [[unlikely]]
            return popBetweenTaps();

        const auto index1 = wrapBelow (readIndex - delayInt);
        const auto index2 = index1 > 0 ? index1 - 1 : totalSize - 1;
        const auto value1 = buffer[(std::size_t) index1];
        const auto value2 = buffer[(std::size_t) index2];
        readIndex = readIndex + 1 < totalSize ? readIndex + 1 : 0;
        return value1 + delayFrac * (value2 - value1);
    }

    /** popSample (delay) for a delay its caller keeps within 0 .. the maximum:
        the same sample, without the limits and with the whole part truncated,
        which for such a delay is its floor. */
    float popSampleWithin (float delayInSamples) noexcept
    {
        delay = delayInSamples;
        delayInt = (int) delayInSamples;
        delayFrac = delayInSamples - (float) delayInt;

        if (spanned) [[unlikely]]
            placeTaps();

        return popSample();
    }

    /** Whether a run of n pops at the held delay, each followed by its push,
        reads only samples stored before the run, so that popRun() and then
        pushRun() give what n pops and pushes in turn give. */
    bool readsBeforeRun (int n) const noexcept
    {
        return readIndex == writeIndex && (spanned ? nearInt : delayInt) >= n && n < totalSize;
    }

    /** n popSample() at the held delay, into out, where readsBeforeRun (n). */
    void popRun (float* out, int n) noexcept
    {
        if (spanned) [[unlikely]]
        {
            popRunBetweenTaps (out, n);
            return;
        }

        const auto first = readIndex - delayInt - 1;   // the older sample of the first read

        if (first >= 0 && first + n < totalSize)
        {
            // One stretch of the store, which the loop reads in lanes.
            const auto* older = buffer.data() + first;
            const auto fraction = delayFrac;

            for (int j = 0; j < n; ++j)
            {
                const auto value1 = older[j + 1];
                out[j] = value1 + fraction * (older[j] - value1);
            }

            readIndex = wrapAbove (readIndex + n);
            return;
        }

        for (int j = 0; j < n; ++j)
            out[j] = popSample();
    }

    /** n pushSample() of in; n at most the buffer's size. */
    void pushRun (const float* in, int n) noexcept
    {
        const auto toEnd = std::min (n, totalSize - writeIndex);
        std::copy (in, in + toEnd, buffer.begin() + writeIndex);
        std::copy (in + toEnd, in + n, buffer.begin());
        writeIndex = wrapAbove (writeIndex + n);
    }

private:
    // Out of line: at 48 kHz and below only the test of spanned stays in the callers' loops.

    /** The two points a 48 kHz line would read the delay between, in samples at the rate. */
    [[gnu::noinline]] void placeTaps() noexcept
    {
        const auto upperLimit = (float) (totalSize - 2);
        const auto cells = delay * inverseSpan;
        const auto whole = std::floor (cells);
        const auto near = std::min (whole * span, upperLimit);
        const auto far = std::min (near + span, upperLimit + 1.0f);
        tapWeight = cells - whole;
        nearInt = (int) near;
        nearFrac = near - (float) nearInt;
        farInt = (int) far;
        farFrac = far - (float) farInt;
    }

    float readAt (int whole, float fraction) const noexcept
    {
        const auto index1 = wrapBelow (readIndex - whole);
        const auto index2 = index1 > 0 ? index1 - 1 : totalSize - 1;
        const auto value1 = buffer[(std::size_t) index1];
        return value1 + fraction * (buffer[(std::size_t) index2] - value1);
    }

    float betweenTaps() const noexcept
    {
        const auto near = readAt (nearInt, nearFrac);
        return near + tapWeight * (readAt (farInt, farFrac) - near);
    }

    [[gnu::noinline]] float popBetweenTaps() noexcept
    {
        const auto value = betweenTaps();
        readIndex = readIndex + 1 < totalSize ? readIndex + 1 : 0;
        return value;
    }

    [[gnu::noinline]] void popRunBetweenTaps (float* out, int n) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            out[j] = betweenTaps();
            readIndex = readIndex + 1 < totalSize ? readIndex + 1 : 0;
        }
    }

    // The framework's class stores at falling positions; this one at rising
    // ones, the same samples mirrored, so that a run's reads and writes are
    // each one stretch in memory order.
    int wrapBelow (int index) const noexcept   { return index < 0 ? index + totalSize : index; }
    int wrapAbove (int index) const noexcept   { return index >= totalSize ? index - totalSize : index; }

    std::vector<float> buffer;
    int totalSize = 4;
    int writeIndex = 3, readIndex = 3;
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;
    bool spanned = false;
    float span = 1.0f, inverseSpan = 1.0f;
    float tapWeight = 0.0f, nearFrac = 0.0f, farFrac = 0.0f;
    int nearInt = 0, farInt = 0;
};
