#include "DCBlockerProcessor.h"

#include <complex>

void DCBlockerProcessor::setSampleRate (double rate)
{
    const auto r = (float) rate;

    if (std::abs (r - preparedSampleRate) > 0.1f && r > 0.1f)
    {
        sampleRate = r;
        prepare (r);
    }
}

void DCBlockerProcessor::prepare (float rate) noexcept
{
    preparedSampleRate = rate;
    const auto n = std::tan (juce::MathConstants<double>::pi * cutoffHz / (double) rate);
    const auto c = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);

    for (auto* section : { &leftFilter, &rightFilter })
    {
        section->b0 = c;
        section->b1 = -2.0 * c;
        section->b2 = c;
        section->a1 = 2.0 * c * (n * n - 1.0);
        section->a2 = c * (1.0 - std::sqrt (2.0) * n + n * n);
        section->active = true;
    }
}

void DCBlockerProcessor::resetFilters() noexcept
{
    leftFilter.reset();
    rightFilter.reset();
}

void DCBlockerProcessor::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto k = buffer.getNumChannels();

    if (n < 1 || k < 1)
        return;

    if (auto* left = buffer.getWritePointer (0))
        leftFilter.process (left, n);

    if (k != 1)
        if (auto* right = buffer.getWritePointer (1))
            rightFilter.process (right, n);

    advanceSamples (n);
}

void DCBlockerProcessor::Section::process (float* samples, int numSamples) noexcept
{
    if (! active)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = (double) samples[i];
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        samples[i] = (float) y;
    }

    // Keep denormals out of the feedback memories during silence.
    if (std::abs (s1) < 1.0e-30) s1 = 0.0;
    if (std::abs (s2) < 1.0e-30) s2 = 0.0;
}

double DCBlockerProcessor::Section::magnitudeAt (double sampleRate, double frequency) const noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}
