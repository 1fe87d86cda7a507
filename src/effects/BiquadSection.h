#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One second-order section run sample by sample, with the arithmetic of
    juce::IIRFilter::processSingleSampleRaw (transposed direct form II in
    float, outputs within 1e-8 of zero snapped to it) but inline, so the
    shelves of a per-sample loop cost no call each.

    A plain value owned by its effect; used by the thread that renders it.
*/
struct BiquadSection
{
    void setCoefficients (const juce::IIRCoefficients& newCoefficients) noexcept
    {
        for (int k = 0; k < 5; ++k)
            c[k] = newCoefficients.coefficients[k];
    }

    void reset() noexcept   { v1 = v2 = 0.0f; }

    float processSample (float in) noexcept
    {
        auto out = c[0] * in + v1;

        if (! (out < -1.0e-8f || out > 1.0e-8f))
            out = 0.0f;

        v1 = c[1] * in - c[3] * out + v2;
        v2 = c[2] * in - c[4] * out;
        return out;
    }

    float c[5] {};
    float v1 = 0.0f, v2 = 0.0f;
};
