#include "DCBlockerProcessor.h"

#include "StereoLanes.h"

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

bool DCBlockerProcessor::isAtRest (int) const noexcept
{
    // An inactive section passes its input, zeros included.
    const auto quiet = [] (const Section& s) { return ! s.active || (isBelowRestLevel (s.s1) && isBelowRestLevel (s.s2)); };
    return quiet (leftFilter) && quiet (rightFilter);
}

void DCBlockerProcessor::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto k = buffer.getNumChannels();

    if (n < 1 || k < 1)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = k != 1 ? buffer.getWritePointer (1) : nullptr;

    if (left != nullptr && right != nullptr)
    {
        Section::processPair (leftFilter, rightFilter, left, right, n);
    }
    else
    {
        if (left != nullptr)
            leftFilter.process (left, n);

        if (right != nullptr)
            rightFilter.process (right, n);
    }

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

    flushMemories();
}

void DCBlockerProcessor::Section::flushMemories() noexcept
{
    // Keep denormals out of the feedback memories during silence.
    if (std::abs (s1) < 1.0e-30) s1 = 0.0;
    if (std::abs (s2) < 1.0e-30) s2 = 0.0;
}

void DCBlockerProcessor::Section::processPair (Section& left, Section& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    if (! (left.active && right.active))
    {
        left.process (leftSamples, numSamples);
        right.process (rightSamples, numSamples);
        return;
    }

    const auto b0 = StereoLanes::of (left.b0, right.b0), b1 = StereoLanes::of (left.b1, right.b1),
               b2 = StereoLanes::of (left.b2, right.b2), a1 = StereoLanes::of (left.a1, right.a1),
               a2 = StereoLanes::of (left.a2, right.a2);
    auto s1 = StereoLanes::of (left.s1, right.s1), s2 = StereoLanes::of (left.s2, right.s2);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = StereoLanes::of ((double) leftSamples[i], (double) rightSamples[i]);
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        leftSamples[i] = (float) StereoLanes::left (y);
        rightSamples[i] = (float) StereoLanes::right (y);
    }

    left.s1 = StereoLanes::left (s1);
    left.s2 = StereoLanes::left (s2);
    right.s1 = StereoLanes::right (s1);
    right.s2 = StereoLanes::right (s2);

    left.flushMemories();
    right.flushMemories();
}

double DCBlockerProcessor::Section::magnitudeAt (double sampleRate, double frequency) const noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}
