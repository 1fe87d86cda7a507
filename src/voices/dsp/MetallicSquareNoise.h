#pragma once

#include <cstdint>
#include <limits>

/** Six square waves at fixed inharmonic ratios (1, 1.304, 1.466, 1.787,
    1.932, 2.536), summed into a metallic noise: the source of the analog
    hi-hat voice.

    Integer phase accumulators only, no transcendental function per sample;
    the six steps are worked out again only when the frequency moves.
    Held by value by its voice; used only by the voice's render thread.
*/
class MetallicSquareNoise
{
public:
    static constexpr int numOscillators = 6;

    MetallicSquareNoise() = default;

    /** Clears the six phases. */
    void reset() noexcept;

    /** One sample at the base frequency in cycles per sample; each square's
        step is capped at 0.499 of a cycle. The output is -1 + 0.33 per square
        in its upper half: -1 .. 0.98. */
    float processSample (float cyclesPerSample) noexcept;
    void process (float* output, int numSamples, float cyclesPerSample) noexcept;

private:
    void setIncrements (float cyclesPerSample) noexcept;

    std::uint32_t phases[numOscillators] {};
    std::uint32_t increments[numOscillators] {};
    float incrementsCycles = std::numeric_limits<float>::quiet_NaN(); // the frequency the increments are for
};
