#pragma once

#include "voices/dsp/PseudoRandom.h"

/** The noise of the two burst claps: a coloured noise made of three one-pole
    folds of uniform integers, and a plain white noise, drawn together.

    Held by value by BurstClapVoice and ResonantClap2Voice; used only by the
    thread that renders its owner. Both generators are the source's own, so no
    voice touches the library's process-wide one.
*/
class ClapNoiseSource
{
public:
    struct Sample
    {
        float white = 0.0f;
        float coloured = 0.0f;
    };

    void setSeed (std::uint32_t seed) noexcept
    {
        colourRandom.setSeed (seed);
        whiteRandom.setSeed (seed ^ 0x5bd1e995u);
    }

    Sample next() noexcept
    {
        const auto r1 = (float) colourRandom.nextInt();
        const auto r2 = (float) colourRandom.nextInt();
        const auto r3 = (float) colourRandom.nextInt();
        s1 = (s1 - r1) * 0.319f + r1;
        s2 = (s2 - r2) * 0.7756f + r2;
        s3 = (s3 - r3) * 0.9613f + r3;

        Sample sample;
        sample.coloured = (0.02109238f * s1 + 0.07113478f * s2 + 0.6887356f * s3) * 9.313225746154785e-10f - 0.78096277f;
        sample.white = 2.0f * whiteRandom.nextUnit() - 1.0f;
        return sample;
    }

    /** One step mixed with the given white share. */
    float next (float whiteShare) noexcept
    {
        const auto s = next();
        return s.white * whiteShare + (1.0f - whiteShare) * s.coloured;
    }

private:
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    PseudoRandom colourRandom, whiteRandom;
};
