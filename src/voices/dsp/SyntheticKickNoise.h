#pragma once

#include "AnchorRate.h"
#include "PseudoRandom.h"

#include <cstdint>

/** The synthetic kick's attack noise: uniform noise band-limited by two
    one-pole followers (a 0.05 low-pass minus a 0.005 low-pass of it, steps
    set per sample at 48 kHz that prepare() turns into the rate's, with the
    draws spread to keep their level per hertz).

    Held by value inside SyntheticKickModel; used only by its render thread.
    Its generator is its own, so a seeded render repeats exactly.
*/
class SyntheticKickNoise
{
public:
    SyntheticKickNoise() = default;

    /** Message thread. The followers' steps and the draws' spread for the rate. */
    void prepare (double sampleRate) noexcept
    {
        lowStep = anchor_rate::followerStep (0.05f, sampleRate);
        highStep = anchor_rate::followerStep (0.005f, sampleRate);
        spread = anchor_rate::noiseGain (sampleRate);
    }

    /** Clears both followers; the generator runs on. */
    void reset() noexcept                          { low = high = 0.0f; }
    void setSeed (std::uint32_t seed) noexcept     { random.setSeed (seed); }

    float processSample() noexcept
    {
        const auto u = random.nextUnit();
        low += ((spread == 1.0f ? u : 0.5f + (u - 0.5f) * spread) - low) * lowStep;
        high += (low - high) * highStep;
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
    float lowStep = 0.05f, highStep = 0.005f, spread = 1.0f;
    PseudoRandom random;
};
