#pragma once

#include <cstdint>

namespace plaits
{
/** A wavetable oscillator over integrated single-cycle tables: it reads the
    running sum of the wave, morphing between neighbouring tables, and
    differentiates it, which band-limits the wave for free; two one-pole
    filters smooth the result. The difference is taken between this sample's
    phase and the last one's at the same wave position, so a moving wave
    position adds no step of its own, and it is brought to output level before
    the filters, so a jump of pitch cannot leave them holding a level meant
    for another frequency.

    Part of the chord engine; used only by the thread that renders it.
*/
class ChordWavetableOscillator
{
public:
    static constexpr int numTables = 15;

    /** Adds size samples at frequency f (cycles per sample, held to 1e-7..0.25)
        into out; wave 0..1 moves across the tables. Frequency, gain and wave
        glide from the previous call's over the block. */
    void render (const std::int16_t* const* tables, float* out, int size, float f, float gain, float wave) noexcept;

private:
    float phase = 0.0f;
    float frequency = 0.0f;
    float amplitude = 0.0f;
    float wavePosition = 0.0f;
    float lowPass1 = 0.0f;
    float previousPhase = 0.0f;
    float lowPass2 = 0.0f;
};
} // namespace plaits
