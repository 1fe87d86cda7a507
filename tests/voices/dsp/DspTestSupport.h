#pragma once

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

/** Helpers shared by the DSP block tests: specs, measurements and the
    render-in-chunks and fuzz harnesses every block goes through. */
namespace dsp_test
{
inline juce::dsp::ProcessSpec spec (double sampleRate)
{
    return { sampleRate, 512, 1 };
}

/** The frequency of the strongest spectral peak, refined by a parabola
    through the log magnitudes of the peak bin and its neighbours. */
inline double dominantFrequency (const std::vector<float>& signal, double sampleRate, double minimumHz = 10.0)
{
    constexpr int order = 17;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);

    const auto n = std::min ((int) signal.size(), size);
    double mean = 0.0;

    for (int i = 0; i < n; ++i)
        mean += signal[(size_t) i];

    mean /= (double) n;

    for (int i = 0; i < n; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
        data[(size_t) i] = (float) ((signal[(size_t) i] - mean) * window);
    }

    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto firstBin = std::max (2, (int) (minimumHz * size / sampleRate));
    int peak = firstBin;

    for (int i = firstBin; i < size / 2 - 1; ++i)
        if (data[(size_t) i] > data[(size_t) peak])
            peak = i;

    const auto a = std::log (data[(size_t) peak - 1] + 1e-30);
    const auto b = std::log (data[(size_t) peak] + 1e-30);
    const auto c = std::log (data[(size_t) peak + 1] + 1e-30);
    const auto offset = 0.5 * (a - c) / (a - 2.0 * b + c);

    return (peak + offset) * sampleRate / size;
}

/** The fundamental of a periodic signal: the shortest lag whose normalised
    autocorrelation comes within 10 % of the best one, refined by a parabola. */
inline double fundamentalFrequency (const std::vector<float>& signal, double sampleRate, double minimumHz, double maximumHz)
{
    const auto shortest = (int) (sampleRate / maximumHz);
    const auto longest = (int) (sampleRate / minimumHz) + 2;
    const auto n = (int) signal.size() - longest;
    std::vector<double> r ((size_t) longest + 1, 0.0);

    for (int lag = shortest - 1; lag <= longest; ++lag)
    {
        double sum = 0.0, a = 0.0, b = 0.0;

        for (int i = 0; i < n; ++i)
        {
            sum += (double) signal[(size_t) i] * signal[(size_t) (i + lag)];
            a += (double) signal[(size_t) i] * signal[(size_t) i];
            b += (double) signal[(size_t) (i + lag)] * signal[(size_t) (i + lag)];
        }

        r[(size_t) lag] = sum / std::sqrt (a * b + 1e-30);
    }

    double best = 0.0;
    for (int lag = shortest; lag < longest; ++lag)
        best = std::max (best, r[(size_t) lag]);

    for (int lag = shortest; lag < longest; ++lag)
    {
        const auto value = r[(size_t) lag];

        if (value >= 0.9 * best && value >= r[(size_t) lag - 1] && value >= r[(size_t) lag + 1])
        {
            const auto a = r[(size_t) lag - 1], c = r[(size_t) lag + 1];
            const auto offset = 0.5 * (a - c) / (a - 2.0 * value + c);
            return sampleRate / (lag + offset);
        }
    }

    return 0.0;
}

/** Amplitude of the sinusoid at hz within [begin, end), Hann-windowed. */
inline double amplitudeAt (const std::vector<float>& signal, double hz, double sampleRate, size_t begin, size_t end)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const auto n = (double) (end - begin);

    for (auto i = begin; i < end; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) (i - begin) / (n - 1.0));
        const auto phase = juce::MathConstants<double>::twoPi * hz * (double) i / sampleRate;
        re += w * signal[i] * std::cos (phase);
        im -= w * signal[i] * std::sin (phase);
        windowSum += w;
    }

    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline double rms (const std::vector<float>& signal, size_t begin = 0, size_t end = 0)
{
    end = end == 0 ? signal.size() : end;
    double sum = 0.0;

    for (auto i = begin; i < end; ++i)
        sum += (double) signal[i] * signal[i];

    return std::sqrt (sum / (double) std::max ((size_t) 1, end - begin));
}

inline float peak (const std::vector<float>& signal)
{
    float result = 0.0f;

    for (auto x : signal)
        result = std::max (result, std::abs (x));

    return result;
}

/** True when every sample is finite and within +-bound; names the first
    offending sample otherwise. */
inline ::testing::AssertionResult finiteAndBounded (const std::vector<float>& signal, float bound)
{
    for (size_t i = 0; i < signal.size(); ++i)
        if (! std::isfinite (signal[i]) || std::abs (signal[i]) > bound)
            return ::testing::AssertionFailure() << "sample " << i << " is " << signal[i] << " (bound " << bound << ")";

    return ::testing::AssertionSuccess();
}

/** Renders numSamples through `render (data, count)` in calls of chunkSize. */
inline std::vector<float> renderInChunks (int numSamples, int chunkSize,
                                          const std::function<void (float*, int)>& render,
                                          const std::function<float (int)>& input = {})
{
    std::vector<float> out ((size_t) numSamples, 0.0f);

    if (input)
        for (int i = 0; i < numSamples; ++i)
            out[(size_t) i] = input (i);

    for (int start = 0; start < numSamples; start += chunkSize)
        render (out.data() + start, std::min (chunkSize, numSamples - start));

    return out;
}

/** A deterministic test input: a decaying noise burst every 4800 samples
    over a quiet sine, within -1..1. */
inline float testInput (int i)
{
    const auto burst = (i % 4800) < 200 ? std::sin ((float) i * 12.9898f) * 0.8f : 0.0f;
    return burst + 0.2f * std::sin ((float) i * 0.031f);
}

inline constexpr int chunkSizes[] { 1, 7, 32, 512 };

/** Checks that `render (chunkSize)` gives, bit for bit, the same output in
    calls of 1, 7, 32 and 512 samples as one sample at a time. */
template <typename Render>
void expectSameInAnyChunking (Render&& render)
{
    const auto reference = render (1);

    for (auto chunk : chunkSizes)
        EXPECT_EQ (render (chunk), reference) << "in chunks of " << chunk;
}

/** numSamples of a block whose process() fills an output buffer. */
template <typename Source>
std::vector<float> renderSource (Source& source, int numSamples)
{
    std::vector<float> out ((size_t) numSamples);
    source.process (out.data(), numSamples);
    return out;
}

/** Two blocks made alike by `make` run `before` samples of `step (block, i)`
    in step; then `move` changes one of them. Returns the first of the next
    `within` samples at which they part, or -1 if they never do (a setting
    that did not reach the sound). */
template <typename Block, typename Make, typename Step, typename Move>
int firstSampleAfterAMoveThatDiffers (Make&& make, Step&& step, int before, Move&& move, int within)
{
    Block still, moved;
    make (still);
    make (moved);

    for (int i = 0; i < before; ++i)
        if (step (still, i) != step (moved, i))
            return -2; // parted before the move: the fixture is wrong

    move (moved);

    for (int i = 0; i < within; ++i)
        if (step (still, before + i) != step (moved, before + i))
            return i;

    return -1;
}
} // namespace dsp_test
