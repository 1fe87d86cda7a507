#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** What the sample-rate tests measure of a render, in seconds and decibels,
    so that renders at different rates can be held against each other.

    Levels are taken within the audible band: an eighth-order Butterworth
    low-pass at 20 kHz first, so that what a bright source puts above 20 kHz at
    a high rate (and what the lower rates cannot hold) does not count. */
namespace quaro::test
{
inline const double comparedRates[] { 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr double anchorRate = 48000.0;
constexpr double audibleLimitHz = 20000.0;

inline double decibels (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1.0e-12));
}

/** The samples through the 20 kHz low-pass, in double precision. */
inline std::vector<double> audibleBand (const float* samples, int numSamples, double sampleRate)
{
    // The four sections of an eighth-order Butterworth, by the bilinear transform.
    constexpr double qs[] { 0.50979558, 0.60134489, 0.89997622, 2.56291545 };
    const auto k = std::tan (juce::MathConstants<double>::pi * audibleLimitHz / sampleRate);
    std::vector<double> out (samples, samples + numSamples);

    for (const auto q : qs)
    {
        const auto norm = 1.0 / (1.0 + k / q + k * k);
        const auto b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
        const auto a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        for (auto& s : out)
        {
            const auto y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }

    return out;
}

/** The RMS of every channel together, over [startSeconds, endSeconds). */
inline double audibleRms (const juce::AudioBuffer<float>& buffer, double sampleRate,
                          double startSeconds = 0.0, double endSeconds = 1.0e9)
{
    double sum = 0.0;
    long count = 0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto band = audibleBand (buffer.getReadPointer (c), buffer.getNumSamples(), sampleRate);
        const auto first = (size_t) std::clamp ((long) std::lround (startSeconds * sampleRate), 0L, (long) band.size());
        const auto last = (size_t) std::clamp ((long) std::lround (endSeconds * sampleRate), (long) first, (long) band.size());

        for (auto i = first; i < last; ++i)
            sum += band[i] * band[i];

        count += (long) (last - first);
    }

    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

/** The RMS of every channel together, full band. */
inline double fullRms (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);

    const auto count = (double) buffer.getNumChannels() * buffer.getNumSamples();
    return count > 0.0 ? std::sqrt (sum / count) : 0.0;
}

/** The power of a render's audible band (of its first channel) in windows
    of 2 ms; the windows of several renders may be summed before reading a
    decay from them. */
constexpr double windowSeconds = 0.002;

inline std::vector<double> windowPowers (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                         double seconds = windowSeconds, int channel = 0)
{
    const auto band = audibleBand (buffer.getReadPointer (channel), buffer.getNumSamples(), sampleRate);
    const auto numWindows = (int) std::floor ((double) band.size() / (seconds * sampleRate));
    std::vector<double> powers ((size_t) std::max (numWindows, 0));

    for (int w = 0; w < numWindows; ++w)
    {
        const auto first = (size_t) std::lround (w * seconds * sampleRate);
        const auto last = (size_t) std::lround ((w + 1) * seconds * sampleRate);
        double sum = 0.0;

        for (auto i = first; i < last; ++i)
            sum += band[i] * band[i];

        powers[(size_t) w] = sum / (double) std::max<size_t> (1, last - first);
    }

    return powers;
}

/** An envelope is held window by window: 100 ms windows, from the loudest
    down to 40 dB below it. */
constexpr double envelopeWindowSeconds = 0.1;
constexpr double envelopeFloorDb = 40.0;

/** Windows joined by `count` into longer ones, each the mean of its powers. */
inline std::vector<double> joinWindows (const std::vector<double>& powers, int count)
{
    std::vector<double> joined (powers.size() / (size_t) std::max (count, 1));

    for (size_t w = 0; w < joined.size(); ++w)
    {
        double sum = 0.0;

        for (size_t k = 0; k < (size_t) count; ++k)
            sum += powers[w * (size_t) count + k];

        joined[w] = sum / (double) count;
    }

    return joined;
}

/** The window whose level moves furthest from the anchor's, in dB, among the
    anchor's windows within the floor of its loudest. */
struct EnvelopeDeviation
{
    double dB = 0.0;
    double atSeconds = 0.0;
};

inline EnvelopeDeviation largestEnvelopeDeviation (const std::vector<double>& anchor, const std::vector<double>& other,
                                                   double seconds = envelopeWindowSeconds,
                                                   double floorDb = envelopeFloorDb)
{
    EnvelopeDeviation worst;
    const auto count = std::min (anchor.size(), other.size());

    if (count == 0)
        return worst;

    const auto loudest = *std::max_element (anchor.begin(), anchor.begin() + (std::ptrdiff_t) count);
    const auto threshold = loudest * std::pow (10.0, -floorDb / 10.0);

    for (size_t w = 0; w < count; ++w)
    {
        if (anchor[w] <= threshold || anchor[w] <= 0.0)
            continue;

        const auto dB = 10.0 * std::log10 (std::max (other[w], 1.0e-30) / anchor[w]);

        if (std::abs (dB) > std::abs (worst.dB))
            worst = { dB, (double) w * seconds };
    }

    return worst;
}

/** How a hit's level falls, read from the powers of its windows. */
struct DecayShape
{
    double peakSeconds = 0.0;   // the start of the loudest window
    double to20dB = 0.0;        // the end of the last window within 20 dB of the loudest
    double to40dB = 0.0;        // the same for 40 dB
};

/** The decay of the windows' powers, each first averaged with its
    neighbours over the given span of windows: a long ring whose partials beat
    crosses a level many times over, where its mean crosses it once. */
inline DecayShape measureDecay (std::vector<double> powers, int smoothing = 1)
{
    DecayShape shape;

    if (powers.empty())
        return shape;

    if (smoothing > 1)
    {
        const auto raw = powers;
        const auto half = smoothing / 2;

        for (size_t w = 0; w < raw.size(); ++w)
        {
            const auto first = w > (size_t) half ? w - (size_t) half : 0;
            const auto last = std::min (raw.size(), w + (size_t) half + 1);
            double sum = 0.0;

            for (auto k = first; k < last; ++k)
                sum += raw[k];

            powers[w] = sum / (double) (last - first);
        }
    }

    const auto loudest = (size_t) (std::max_element (powers.begin(), powers.end()) - powers.begin());
    shape.peakSeconds = (double) loudest * windowSeconds;

    const auto lastAbove = [&] (double dB)
    {
        const auto threshold = powers[loudest] * std::pow (10.0, -dB / 10.0);

        for (auto w = powers.size(); w-- > loudest;)
            if (powers[w] > threshold)
                return (double) (w + 1) * windowSeconds;

        return shape.peakSeconds;
    };

    shape.to20dB = lastAbove (20.0);
    shape.to40dB = lastAbove (40.0);
    return shape;
}

} // namespace quaro::test
