#pragma once

#include "voices/dsp/ColouredNoise.h"
#include "voices/dsp/PseudoRandom.h"
#include "voices/dsp/RateMatchedNoise.h"

/** The noise of the two burst claps: a coloured noise (ColouredNoise) and a
    plain white noise, drawn together, both keeping at the rate the colour and
    level per hertz they have at 48 kHz (see RateMatchedNoise).

    Held by value by BurstClapVoice and ResonantClap2Voice; prepared with them,
    then used only by the thread that renders its owner. Both generators are
    the source's own, so no voice touches the library's process-wide one.
*/
class ClapNoiseSource
{
public:
    struct Sample
    {
        float white = 0.0f;
        float coloured = 0.0f;
    };

    /** Message thread. Both noises for the rate; the folds' memories stay. */
    void prepare (double sampleRate) noexcept
    {
        coloured.prepare (sampleRate);
        whiteBand.prepare (sampleRate);
    }

    /** Clears the folds' memories and the white band's filter; the seeds are setSeed()'s. */
    void reset() noexcept
    {
        coloured.reset();
        whiteBand.reset();
    }

    void setSeed (std::uint32_t seed) noexcept
    {
        coloured.setSeed (seed);
        whiteRandom.setSeed (seed ^ 0x5bd1e995u);
    }

    Sample next() noexcept
    {
        Sample sample;
        sample.coloured = coloured.next();
        sample.white = whiteBand.process (2.0f * whiteRandom.nextUnit() - 1.0f);
        return sample;
    }

    /** One step mixed with the given white share. */
    float next (float whiteShare) noexcept
    {
        const auto s = next();
        return s.white * whiteShare + (1.0f - whiteShare) * s.coloured;
    }

private:
    ColouredNoise coloured;
    RateMatchedNoise whiteBand;
    PseudoRandom whiteRandom;
};
