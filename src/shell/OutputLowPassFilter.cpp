#include "OutputLowPassFilter.h"

void OutputLowPassFilter::prepare (const juce::dsp::ProcessSpec& spec, float cutoffHz, float resonance)
{
    cutoff = cutoffHz;
    const auto rate = (float) spec.sampleRate;
    g = std::tan (juce::MathConstants<float>::pi * cutoffHz / rate);
    r2 = 1.0f / resonance;
    h = 1.0f / (1.0f + r2 * g + g * g);
    s1.assign (spec.numChannels, 0.0f);
    s2.assign (spec.numChannels, 0.0f);
}

void OutputLowPassFilter::reset() noexcept
{
    std::fill (s1.begin(), s1.end(), 0.0f);
    std::fill (s2.begin(), s2.end(), 0.0f);
}

float OutputLowPassFilter::processSample (int channel, float x) noexcept
{
    auto& a = s1[(size_t) channel];
    auto& b = s2[(size_t) channel];
    const float yHP = h * (x - (g + r2) * a - b);
    const float yBP = g * yHP + a;
    a = g * yHP + yBP;
    const float yLP = g * yBP + b;
    b = g * yBP + yLP;
    return yLP;
}

void OutputLowPassFilter::process (juce::AudioBuffer<float>& block) noexcept
{
    const int channels = juce::jmin (block.getNumChannels(), (int) s1.size());
    for (int c = 0; c < channels; ++c)
    {
        auto* data = block.getWritePointer (c);
        for (int i = 0; i < block.getNumSamples(); ++i)
            data[i] = processSample (c, data[i]);
    }
    snapToZero();
}

void OutputLowPassFilter::snapToZero() noexcept
{
    for (auto* states : { &s1, &s2 })
        for (auto& s : *states)
            if (std::abs (s) <= 1.0e-8f)
                s = 0.0f;
}
