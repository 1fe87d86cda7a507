/*
 * Each square is a 32-bit phase whose overflow is the cycle wrap and whose top bit is the level.
 * Both render paths refresh the increments, advance the phases, then scale the count of set top
 * bits, so they continue one another's phases.
 */
#include "MetallicSquareNoise.h"

namespace
{
constexpr float ratios[MetallicSquareNoise::numOscillators] { 1.0f, 1.304f, 1.466f, 1.787f, 1.932f, 2.536f };
constexpr float maximumStep = 0.499f;
constexpr std::uint32_t maximumIncrement = 2143188736u; // 0.499 x 2^32 in single precision

std::uint32_t phaseIncrement (float cycles) noexcept
{
    // Negated so that NaN also lands here and never reaches the integer cast.
    if (! (cycles < maximumStep))
        return maximumIncrement;

    // Negative steps run the square backwards; wrapped modulo 2^32.
    const auto limited = cycles > -maximumStep ? cycles : -maximumStep;
    // The signed step keeps negative values defined: -0.25 becomes -1073741824, then 3221225472,
    // three quarters of a cycle forward.
    return (std::uint32_t) (std::int64_t) (limited * 4294967296.0f);
}
} // namespace

void MetallicSquareNoise::reset() noexcept
{
    for (auto& phase : phases)
        phase = 0;
}

void MetallicSquareNoise::setIncrements (float cyclesPerSample) noexcept
{
    // The initial NaN equals nothing, so the first call computes the increments.
    if (cyclesPerSample == incrementsCycles)
        return;

    incrementsCycles = cyclesPerSample;

    for (int i = 0; i < numOscillators; ++i)
        increments[i] = phaseIncrement (cyclesPerSample * ratios[i]);
}

float MetallicSquareNoise::processSample (float cyclesPerSample) noexcept
{
    setIncrements (cyclesPerSample);
    int count = 0;

    for (int i = 0; i < numOscillators; ++i)
    {
        phases[i] += increments[i];
        count += (int) (phases[i] >> 31);
    }

    return (float) count * 0.33f - 1.0f;
}

void MetallicSquareNoise::process (float* output, int numSamples, float cyclesPerSample) noexcept
{
    setIncrements (cyclesPerSample);

    for (int n = 0; n < numSamples; ++n)
    {
        int count = 0;

        for (int i = 0; i < numOscillators; ++i)
        {
            phases[i] += increments[i];
            count += (int) (phases[i] >> 31);
        }

        // Three squares high give 3 * 0.33 - 1 = -0.01.
        output[n] = (float) count * 0.33f - 1.0f;
    }
}
