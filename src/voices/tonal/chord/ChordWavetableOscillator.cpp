#include "ChordWavetableOscillator.h"

#include <algorithm>
#include <cmath>

namespace plaits
{
void ChordWavetableOscillator::render (const std::int16_t* const* tables, float* out, int size, float f, float gain,
                                       float wave) noexcept
{
    if (size <= 0)
        return;

    // 1 / (131072 f) brings the difference of a table (128 points whose steps
    // peak at 1024) back to a peak of 1; 1 - 2f tilts off the top octave.
    float scale, factor;

    if (! (f >= 1.0e-7f))
    {
        f = 1.0e-7f;
        scale = 76.293945f;
        factor = 0.9999998f;
    }
    else if (f > 0.25f)
    {
        f = 0.25f;
        scale = 1.0f / 32768.0f;
        factor = 0.5f;
    }
    else
    {
        scale = 1.0f / (131072.0f * f);
        factor = 1.0f - 2.0f * f;
    }

    const auto targetAmplitude = std::isfinite (gain) ? gain * factor * scale : 0.0f;
    const auto targetWave = (std::isfinite (wave) ? std::clamp (wave, 0.0f, 1.0f) : 0.0f) * 13.9999f;

    const auto steps = 1.0f / (float) size;
    const auto frequencyStep = (f - frequency) * steps;
    const auto amplitudeStep = (targetAmplitude - amplitude) * steps;
    const auto waveStep = (targetWave - wavePosition) * steps;

    for (int i = 0; i < size; ++i)
    {
        frequency += frequencyStep;
        amplitude += amplitudeStep;
        wavePosition += waveStep;

        phase += frequency;

        if (phase >= 1.0f)
            phase -= 1.0f;

        const auto coefficient = std::min (1.0f, 128.0f * frequency);
        const auto x = 128.0f * phase;
        const auto index = std::clamp ((int) x, 0, 127);
        const auto u = x - (float) index;
        const auto table = std::clamp ((int) wavePosition, 0, numTables - 2);
        const auto morph = wavePosition - (float) table;

        const auto* a = tables[table];
        const auto* b = tables[table + 1];
        const auto valueA = (float) a[index] + ((float) a[index + 1] - (float) a[index]) * u;
        const auto valueB = (float) b[index] + ((float) b[index + 1] - (float) b[index]) * u;
        const auto value = valueA + (valueB - valueA) * morph;

        lowPass1 += (value - previousValue - lowPass1) * coefficient;
        previousValue = value;
        lowPass2 += (lowPass1 - lowPass2) * coefficient;
        out[i] += lowPass2 * amplitude;
    }
}
} // namespace plaits
