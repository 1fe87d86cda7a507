#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

/** Whether two samples are the same to the bit (tells -0 from +0, matches NaNs). */
inline bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** The first sample where the first two channels of two renders differ in
    any bit, or -1. */
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (! sameBits (a.getSample (ch, i), b.getSample (ch, i)))
                return i;
    return -1;
}
