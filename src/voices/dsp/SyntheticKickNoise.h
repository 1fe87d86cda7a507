#pragma once

#include "PseudoRandom.h"

#include <cstdint>

/** The synthetic kick's attack noise: uniform noise band-limited by two
    one-pole followers (a 0.05 low-pass minus a 0.005 low-pass of it).

    Held by value inside SyntheticKickModel; used only by its render thread.
    Its generator is its own, so a seeded render repeats exactly.
*/
class SyntheticKickNoise
{
public:
    SyntheticKickNoise() = default;

    /** Clears both followers; the generator runs on. */
    void reset() noexcept                          { low = high = 0.0f; }
    void setSeed (std::uint32_t seed) noexcept     { random.setSeed (seed); }

    float processSample() noexcept
    {
        low += (random.nextUnit() - low) * 0.05f;
        high += (low - high) * 0.005f;
        return low - high;
    }

    void process (float* output, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            output[i] = processSample();
    }

private:
    float low = 0.0f;
    float high = 0.0f;
    PseudoRandom random;
};
