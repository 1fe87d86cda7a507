/*
 * Keeps renders as bare little-endian floats and measures how far a later render strays from a
 * stored one. The file has no header, so rate, channel count and stride must be known to whoever
 * compares. RenderError keeps only running sums and peaks, so pairs can be added one at a time
 * before the decibel figures are read.
 */
#include "support/ReferenceRender.h"

#include <cmath>

namespace quaro::test
{
std::optional<std::vector<float>> readRecording (const juce::File& file)
{
    juce::MemoryBlock data;

    // An empty file passes this check (0 % 4 == 0) and gives an empty vector, not nullopt.
    if (! file.loadFileAsData (data) || data.getSize() % sizeof (float) != 0)
        return std::nullopt;

    std::vector<float> samples (data.getSize() / sizeof (float));
    // The stream reads straight from data without a copy, so data has to outlive it.
    juce::MemoryInputStream stream (data, false);

    for (auto& x : samples)
        x = stream.readFloat(); // little-endian

    return samples;
}

bool writeRecording (const juce::File& file, const std::vector<float>& samples)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream stream;

    for (const auto x : samples)
        stream.writeFloat (x); // little-endian

    return file.replaceWithData (stream.getData(), stream.getDataSize());
}

std::vector<float> everyNthFrame (const juce::AudioBuffer<float>& render, int stride)
{
    jassert (stride > 0);
    std::vector<float> kept;

    for (int c = 0; c < render.getNumChannels(); ++c)
        for (int i = 0; i < render.getNumSamples(); i += stride)
            kept.push_back (render.getSample (c, i));

    return kept;
}

void RenderError::add (double reference, double actual) noexcept
{
    // A sample that is no number at all is as wrong as can be.
    const auto e = std::isfinite (actual) ? std::abs (actual - reference) : 1.0e15;
    signal += reference * reference;
    error += e * e;
    signalPeak = std::max (signalPeak, std::abs (reference));
    errorPeak = std::max (errorPeak, e);
}

double RenderError::decibelsBelow (double energy) const noexcept
{
    return error == 0.0 ? INFINITY : 10.0 * std::log10 (energy / error);
}

double RenderError::peakDecibelsBelowSignal() const noexcept
{
    // Peaks are amplitudes, hence 20 and not 10: a peak of 1.0 with an error of 0.001 gives 60 dB.
    return errorPeak == 0.0 ? INFINITY : 20.0 * std::log10 (signalPeak / errorPeak);
}
} // namespace quaro::test
