#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

/** Spectrum probes for the tonal voice tests. */
namespace tone_analysis
{
/** The Hann-windowed magnitude of x[first..] at a frequency, for a signal at the rate. */
inline double magnitudeAt (const std::vector<float>& x, size_t first, double frequency, double rate)
{
    const auto n = x.size() - first;
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    double re = 0.0, im = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) n);
        re += window * x[first + i] * std::cos (w * (double) i);
        im -= window * x[first + i] * std::sin (w * (double) i);
    }

    return std::sqrt (re * re + im * im) / (double) n;
}
} // namespace tone_analysis
