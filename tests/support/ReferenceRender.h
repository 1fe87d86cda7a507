#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace quaro::test
{
/** Reads a recorded render: 32-bit floats in little-endian order, nothing
    else. Empty when the file is missing or not a whole number of floats. */
std::optional<std::vector<float>> readRecording (const juce::File& file);

/** Writes a render the way readRecording reads it back. */
bool writeRecording (const juce::File& file, const std::vector<float>& samples);

/** Every `stride`-th frame of a render from frame 0, channel after channel:
    a long render kept at a size fit for the repository. A stride that shares
    no factor with the block sizes still visits every position in a block. */
std::vector<float> everyNthFrame (const juce::AudioBuffer<float>& render, int stride);

/** How far a render strays from its recording, summed sample by sample. */
struct RenderError
{
    void add (double reference, double actual) noexcept;

    /** The error's energy below the given energy, in dB; infinite without error. */
    double decibelsBelow (double energy) const noexcept;

    /** The error's energy below the recording's own, in dB. */
    double decibelsBelowSignal() const noexcept { return decibelsBelow (signal); }

    /** The largest error below the recording's peak, in dB. */
    double peakDecibelsBelowSignal() const noexcept;

    double signal = 0.0, error = 0.0, signalPeak = 0.0, errorPeak = 0.0;
};
} // namespace quaro::test
