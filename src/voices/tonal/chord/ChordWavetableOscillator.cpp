#include "ChordWavetableOscillator.h"

#include <algorithm>
#include <cmath>

namespace plaits
{
namespace
{
// The running sum at a phase 0..1, between entries and between two tables.
float read (const std::int16_t* a, const std::int16_t* b, float morph, float phase) noexcept
{
    const auto x = 128.0f * phase;
    const auto index = std::clamp ((int) x, 0, 127);
    const auto u = x - (float) index;
    const auto valueA = (float) a[index] + ((float) a[index + 1] - (float) a[index]) * u;
    const auto valueB = (float) b[index] + ((float) b[index + 1] - (float) b[index]) * u;
    return valueA + (valueB - valueA) * morph;
}
} // namespace

void ChordWavetableOscillator::render (const std::int16_t* const* tables, float* out, int size, float f, float gain,
                                       float wave) noexcept
{
    if (size <= 0)
        return;

    // 1 - 2f tilts off the top octave.
    float factor;

    if (! (f >= 1.0e-7f))
    {
        f = 1.0e-7f;
        factor = 0.9999998f;
    }
    else if (f > 0.25f)
    {
        f = 0.25f;
        factor = 0.5f;
    }
    else
    {
        factor = 1.0f - 2.0f * f;
    }

    const auto targetAmplitude = std::isfinite (gain) ? gain * factor : 0.0f;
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
        const auto table = std::clamp ((int) wavePosition, 0, numTables - 2);
        const auto morph = wavePosition - (float) table;
        const auto value = read (tables[table], tables[table + 1], morph, phase);
        const auto previousValue = read (tables[table], tables[table + 1], morph, previousPhase);
        previousPhase = phase;

        // 1 / (131072 f) brings the difference of a table (128 points whose
        // steps peak at 1024) back to a peak of 1. It is applied before the
        // filters, so their state stays at output level when the pitch jumps.
        const auto scale = 1.0f / (131072.0f * std::max (frequency, 1.0e-7f));
        lowPass1 += ((value - previousValue) * scale - lowPass1) * coefficient;
        lowPass2 += (lowPass1 - lowPass2) * coefficient;
        out[i] += lowPass2 * amplitude;
    }
}
} // namespace plaits
