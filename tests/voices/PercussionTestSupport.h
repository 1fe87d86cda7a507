#pragma once

#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "voices/DrumVoice.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

/** Small helpers shared by the percussion voice tests. */
namespace percussion_test
{
/** A voice of the class, registry filled, seeded, parameters set, prepared. */
template <typename Voice>
std::unique_ptr<Voice> makePrepared (std::initializer_list<std::pair<const char*, float>> values = {}, double rate = 44100.0)
{
    ensureBuiltInParameterDefinitions();
    auto voice = std::make_unique<Voice>();
    voice->setRandomSeed (77u);

    for (const auto& [id, value] : values)
        voice->setParameter (id, value);

    voice->prepare (rate);
    return voice;
}

/** n samples of channel 0, rendered in 64-sample stereo blocks. */
inline std::vector<float> render (DrumVoice& voice, int n)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 64);

    for (int start = 0; start < n; start += 64)
    {
        const auto len = std::min (64, n - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, len);
        view.clear();
        voice.render (view);
        out.insert (out.end(), view.getReadPointer (0), view.getReadPointer (0) + len);
    }

    return out;
}

/** The frequency between lo and hi (in steps) where the DFT magnitude of the signal peaks. */
inline float spectralPeak (const std::vector<float>& x, size_t begin, size_t end, double rate, float lo, float hi, float step)
{
    auto best = lo;
    auto bestMagnitude = -1.0;

    for (auto f = lo; f <= hi; f += step)
    {
        const auto w = juce::MathConstants<double>::twoPi * f / rate;
        double re = 0.0, im = 0.0;

        for (auto i = begin; i < end; ++i)
        {
            re += x[i] * std::cos (w * (double) i);
            im += x[i] * std::sin (w * (double) i);
        }

        const auto magnitude = re * re + im * im;
        if (magnitude > bestMagnitude)
        {
            bestMagnitude = magnitude;
            best = f;
        }
    }

    return best;
}

inline float peak (const std::vector<float>& x, size_t begin, size_t end)
{
    auto p = 0.0f;
    for (auto i = begin; i < end && i < x.size(); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

/** Renders until the voice goes inactive (or the limit); the samples rendered. */
inline int samplesUntilIdle (DrumVoice& voice, int limit)
{
    juce::AudioBuffer<float> buffer (2, 1);

    for (int n = 0; n < limit; ++n)
    {
        if (! voice.isActive())
            return n;

        buffer.clear();
        voice.render (buffer);
    }

    return limit;
}
} // namespace percussion_test
