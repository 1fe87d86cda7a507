#pragma once

#include "AnchorRate.h"
#include "PseudoRandom.h"

#include <cstdint>

/** A noise that falls towards the top of the band: three one-pole folds of
    uniform integers, weighted and centred. The darker noise of the burst claps
    and of the noise machine.

    The folds were tuned once a sample at 48 kHz: prepare() moves their poles,
    and the spread of the draws around their mean, so that the noise keeps its
    colour and its level per hertz at the rate. At 48 kHz it draws and folds
    exactly as it was tuned.

    Held by value; prepared on the message thread with its owner, then used only
    by the thread that renders the owner. The generator is its own: setSeed()
    makes a render repeat.
*/
class ColouredNoise
{
public:
    ColouredNoise() = default;

    /** Message thread. The folds for the rate; their memories stay. */
    void prepare (double sampleRate) noexcept
    {
        for (int k = 0; k < numFolds; ++k)
            poles[k] = anchor_rate::perSampleFactor (polesAtAnchor[k], sampleRate);

        spread = anchor_rate::noiseGain (sampleRate);
        converted = anchor_rate::stepsPerSample (sampleRate) != 1.0;
    }

    void reset() noexcept                        { folds[0] = folds[1] = folds[2] = 0.0f; }
    void setSeed (std::uint32_t seed) noexcept   { random.setSeed (seed); }

    /** Three draws through the folds. */
    void fold() noexcept
    {
        if (converted) [[unlikely]]
            foldDraws<true>();
        else
            foldDraws<false>();
    }

    /** The folds weighted: a sample of mean about 0. */
    float value() const noexcept
    {
        return (0.02109238f * folds[0] + 0.07113478f * folds[1] + 0.6887356f * folds[2]) * 9.313225746154785e-10f
             - 0.78096277f;
    }

    float next() noexcept
    {
        fold();
        return value();
    }

private:
    static constexpr int numFolds = 3;
    static constexpr float polesAtAnchor[numFolds] { 0.319f, 0.7756f, 0.9613f };
    static constexpr float meanDraw = 1073741824.0f;

    /** Each draw, above 48 kHz moved for the rate: as far from the draws' mean
        as its level per hertz asks, through the rate's poles. At 48 kHz and
        below the poles are the constants they were tuned as. */
    template <bool forTheRate>
    void foldDraws() noexcept
    {
        for (int k = 0; k < numFolds; ++k)
        {
            auto r = (float) random.nextInt();

            if constexpr (forTheRate)
            {
                r = meanDraw + (r - meanDraw) * spread;
                folds[k] = (folds[k] - r) * poles[k] + r;
            }
            else
            {
                folds[k] = (folds[k] - r) * polesAtAnchor[k] + r;
            }
        }
    }

    float poles[numFolds] { 0.319f, 0.7756f, 0.9613f };
    float spread = 1.0f;
    bool converted = false;
    float folds[numFolds] {};
    PseudoRandom random;
};
