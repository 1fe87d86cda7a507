#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** One second-order section with the arithmetic of juce::IIRFilter
    (transposed direct form II in float), inline and without its lock:
    processSample() as processSingleSampleRaw (outputs within 1e-8 of zero
    snapped to it), processBlock() as processSamples (the memories snapped
    once a block, nothing done before the first coefficients).

    A plain value owned by its effect; used by the thread that renders it.
*/
struct BiquadSection
{
    void setCoefficients (const juce::IIRCoefficients& newCoefficients) noexcept
    {
        for (int k = 0; k < 5; ++k)
            c[k] = newCoefficients.coefficients[k];

        active = true;
    }

    void reset() noexcept   { v1 = v2 = 0.0f; }

    float processSample (float in) noexcept
    {
        const auto out = snapped (c[0] * in + v1);
        v1 = c[1] * in - c[3] * out + v2;
        v2 = c[2] * in - c[4] * out;
        return out;
    }

    void processBlock (float* samples, int numSamples) noexcept
    {
        if (! active)
            return;

        auto lv1 = v1, lv2 = v2;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto in = samples[i];
            const auto out = c[0] * in + lv1;
            samples[i] = out;
            lv1 = c[1] * in - c[3] * out + lv2;
            lv2 = c[2] * in - c[4] * out;
        }

        v1 = snapped (lv1);
        v2 = snapped (lv2);
    }

    /** processBlock() of each section in turn, the output of one the input of
        the next, worked sample by sample across them so that their recursions
        overlap instead of waiting on one another; the same numbers. */
    template <std::size_t N>
    static void processSeries (const std::array<BiquadSection*, N>& sections, float* samples, int numSamples) noexcept
    {
        for (auto* section : sections)
        {
            if (! section->active)
            {
                for (auto* each : sections)
                    each->processBlock (samples, numSamples);

                return;
            }
        }

        std::array<float, N> lv1, lv2;

        for (std::size_t k = 0; k < N; ++k)
        {
            lv1[k] = sections[k]->v1;
            lv2[k] = sections[k]->v2;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            auto x = samples[i];

            for (std::size_t k = 0; k < N; ++k)
            {
                const auto* c = sections[k]->c;
                const auto out = c[0] * x + lv1[k];
                lv1[k] = c[1] * x - c[3] * out + lv2[k];
                lv2[k] = c[2] * x - c[4] * out;
                x = out;
            }

            samples[i] = x;
        }

        for (std::size_t k = 0; k < N; ++k)
        {
            sections[k]->v1 = snapped (lv1[k]);
            sections[k]->v2 = snapped (lv2[k]);
        }
    }

    /** When a paired run snaps its memories: after every sample, as
        processSample() does, or once at the end, as processBlock() does. */
    enum class Snap { everySample, atEnd };

    /** The left sections in series over the left samples and the right ones
        over the right samples, the two chains side by side in the lanes of
        one register: the same numbers as processSample() (Snap::everySample)
        or processSeries() (Snap::atEnd) on each channel. */
    template <std::size_t N>
    static void processPairedSeries (const std::array<BiquadSection*, N>& leftSections,
                                     const std::array<BiquadSection*, N>& rightSections,
                                     float* left, float* right, int numSamples, Snap snap) noexcept;

    float c[5] {};
    float v1 = 0.0f, v2 = 0.0f;
    bool active = false;

private:
    static float snapped (float x) noexcept   { return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f; }
};
