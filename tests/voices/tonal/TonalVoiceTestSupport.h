#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

/** Spectrum and pitch measurements for the tonal voice tests. */
namespace tonal_test
{
/** The amplitude of the frequency in x[begin, end), Hann-windowed (Goertzel). */
inline double amplitudeAt (const std::vector<float>& x, size_t begin, size_t end, double hz, double rate)
{
    const auto n = (double) (end - begin);
    const auto w = juce::MathConstants<double>::twoPi * hz / rate;
    double re = 0.0, im = 0.0, windowSum = 0.0;

    for (size_t i = begin; i < end; ++i)
    {
        const auto k = (double) (i - begin);
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * k / n);
        re += window * x[i] * std::cos (w * k);
        im -= window * x[i] * std::sin (w * k);
        windowSum += window;
    }

    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

/** The frequency of the strongest component between low and high Hz in
    x[begin, end), found on a grid of the given step. */
inline double strongestFrequency (const std::vector<float>& x, size_t begin, size_t end,
                                  double low, double high, double step, double rate)
{
    auto best = low;
    auto bestAmplitude = -1.0;

    for (auto hz = low; hz <= high; hz += step)
    {
        const auto a = amplitudeAt (x, begin, end, hz, rate);

        if (a > bestAmplitude)
        {
            bestAmplitude = a;
            best = hz;
        }
    }

    return best;
}

/** Rising zero crossings of x, interpolated to fractions of a sample. */
inline std::vector<double> risingCrossings (const std::vector<float>& x, size_t begin, size_t end)
{
    std::vector<double> crossings;

    for (auto i = begin + 1; i < end && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back ((double) (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]));

    return crossings;
}
} // namespace tonal_test

#include "voices/DrumVoice.h"

namespace tonal_test
{
/** The loudest sample of a note played after the hook was handed a wild,
    unclamped value (as setParameterAt() passes it on) and the voice was prepared. */
inline float peakAfterWildHookValue (DrumVoice& voice, const char* id, float wildValue, double sampleRate)
{
    voice.prepare (sampleRate);
    voice.setParameterAt (voice.findParameterPosition (id), wildValue);
    voice.prepare (sampleRate);
    voice.trigger();

    juce::AudioBuffer<float> buffer (2, 512);
    float loudest = 0.0f;

    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        voice.render (buffer);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                loudest = std::isfinite (buffer.getSample (ch, i)) ? std::max (loudest, std::abs (buffer.getSample (ch, i)))
                                                                  : 1.0e30f;
    }

    return loudest;
}
} // namespace tonal_test
