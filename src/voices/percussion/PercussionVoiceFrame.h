#pragma once

#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"

#include <cmath>

/** The pieces of a render and a prepare that every percussion voice shares.
    Audio-thread helpers are noexcept and touch nothing but their arguments. */
namespace percussion_frame
{
/** Channel 0 and, when the buffer has one, channel 1; nothing beyond. */
struct Outputs
{
    float* left = nullptr;
    float* right = nullptr;

    explicit Outputs (juce::AudioBuffer<float>& buffer) noexcept
        : left (buffer.getWritePointer (0)),
          right (buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr)
    {
    }

    void write (int i, float x) const noexcept
    {
        left[i] = x;
        if (right != nullptr)
            right[i] = x;
    }

    /** Zeros samples from..numSamples - 1 of both channels. */
    void clearFrom (int from, int numSamples) const noexcept
    {
        juce::FloatVectorOperations::clear (left + from, numSamples - from);
        if (right != nullptr)
            juce::FloatVectorOperations::clear (right + from, numSamples - from);
    }
};

/** The silent path: a volume ramp in progress goes on, and the buffer ends up
    cleared (free when it already is). */
inline void renderSilence (juce::AudioBuffer<float>& buffer, ParameterSmoother& volume, float blockVolume) noexcept
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        volume.advance (blockVolume);

    buffer.clear();
}

/** The start of every render after the control tick: the silent path for an
    inactive voice. True when the voice is active and the block not empty. */
inline bool beginActiveBlock (const DrumVoice& voice, juce::AudioBuffer<float>& buffer,
                              ParameterSmoother& volume, float blockVolume) noexcept
{
    if (! voice.isActive())
    {
        renderSilence (buffer, volume, blockVolume);
        return false;
    }

    return buffer.getNumSamples() > 0;
}

/** Message thread. The id's place in the voice's full list; an id not listed keeps the old one. */
inline void updatePosition (DrumVoice& voice, int& position, const char* id)
{
    const auto found = voice.findParameterPosition (id);
    if (found >= 0)
        position = found;
}

/** The smoothers' 5 ms ramp in samples. */
inline int rampLength (double sampleRate) noexcept
{
    return (int) std::floor (0.005 * sampleRate);
}
} // namespace percussion_frame
