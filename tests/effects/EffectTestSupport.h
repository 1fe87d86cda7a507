/*
 * Puts a processor into a known state, makes sine and constant signals for it, runs it over them
 * in place and measures what comes out. A test builds its processor, passes it with a buffer to
 * the block runner, then reads the level from that same buffer, so it must copy the input first if
 * it wants to compare against it. Nothing here keeps state between calls.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <memory>

namespace effects_test
{
constexpr double twoPi = 6.283185307179586;

/** A processor at the rate with every parameter at its default, then the settings. */
template <typename Processor, typename Settings>
std::unique_ptr<Processor> makeWithDefaults (double rate, const Settings& settings)
{
    auto processor = std::make_unique<Processor>();
    processor->setSampleRate (rate);

    for (const auto& info : processor->getParameterInfos())
        processor->setParameter (info.id, info.defaultValue);

    // Written after the defaults, so a setting replaces the default of the same parameter.
    for (const auto& [id, value] : settings)
        processor->setParameter (id, value);

    return processor;
}

/** Runs a processor-like callable over a long signal in engine-sized blocks. */
template <typename Processor>
void processInBlocks (Processor& processor, juce::AudioBuffer<float>& signal, int blockSize = 32)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        // Refers to the signal's own samples instead of copying them, so the output replaces the
        // input. The last block may be shorter: 4410 samples in blocks of 32 end with one of 26.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        processor.process (block);
    }
}

inline juce::AudioBuffer<float> makeSine (double frequency, double sampleRate, int numSamples, int numChannels = 2, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (twoPi * frequency * i / sampleRate));

    return buffer;
}

inline juce::AudioBuffer<float> makeConstant (float value, int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);

    return buffer;
}

/** RMS of one channel over [start, start + length). */
inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;

    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    // The length must be positive: 0 would divide zero by zero and give NaN.
    return std::sqrt (sum / length);
}

inline double toDb (double ratio)   { return 20.0 * std::log10 (ratio); }
} // namespace effects_test
