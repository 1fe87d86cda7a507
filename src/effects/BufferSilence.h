#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

/** Whether a block holds nothing but positive zeros, scanned as the OR of the
    samples' bits: one pass without a comparison per sample, which vectorises.
    A negative zero, a denormal or a NaN counts as sound, so that a chain that
    skips a silent block only ever skips what it would have turned into zeros.
    And the peak of a run of samples, as cheaply.

    Pure functions of the samples; any thread.
*/
struct BufferSilence
{
    static bool holdsOnlyPositiveZeros (const float* samples, int numSamples) noexcept
    {
        std::uint32_t bits = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t sample = 0;
            std::memcpy (&sample, samples + i, sizeof (sample));
            bits |= sample;
        }

        return bits == 0;
    }

    /** The largest magnitude among the samples, NaN counting as the largest:
        the maximum of the sign-cleared bit patterns, which order as the
        magnitudes do and vectorise as whole numbers. */
    static float peakMagnitude (const float* samples, int numSamples) noexcept
    {
        std::uint32_t largest = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t sample = 0;
            std::memcpy (&sample, samples + i, sizeof (sample));
            sample &= 0x7fffffffu;
            largest = sample > largest ? sample : largest;
        }

        float peak = 0.0f;
        std::memcpy (&peak, &largest, sizeof (peak));
        return peak;
    }

    /** peakMagnitude() of count samples of a ring of size samples, from first on,
        wrapping past its end. */
    static float peakOfRing (const float* ring, int size, int first, int count) noexcept
    {
        const auto head = juce::jmin (count, size - first);
        return juce::jmax (peakMagnitude (ring + first, head), peakMagnitude (ring, count - head));
    }

    /** The first numSamples samples of every channel (all of them when negative). */
    static bool holdsOnlyPositiveZeros (const juce::AudioBuffer<float>& buffer, int numSamples = -1) noexcept
    {
        const auto n = numSamples < 0 ? buffer.getNumSamples() : juce::jmin (numSamples, buffer.getNumSamples());

        // A block that sounds mostly shows it at its first sample: no scan then.
        for (int ch = 0; n > 0 && ch < buffer.getNumChannels(); ++ch)
            if (! holdsOnlyPositiveZeros (buffer.getReadPointer (ch), 1))
                return false;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (! holdsOnlyPositiveZeros (buffer.getReadPointer (ch), n))
                return false;

        return true;
    }
};
