#include "TransistorLadderFilter.h"

#include "DrumModelShapes.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
constexpr float inverseStageGain = 1.0f / 1.3f;
constexpr float stageFeedForward = 0.3f / 1.3f;
} // namespace

void TransistorLadderFilter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    oversampledPeriod = 1.0f / (4.0f * sampleRate);
    alpha = 1.0f;
    frequency = 5000.0f;
    resonanceCompensation = 1.0f;
    passbandGain = 0.5f;
    drive = 0.5f;
    driveGain = 0.5f;
    previousInput = 0.0f;
    setFrequency (5000.0f);
    feedbackGain = 0.8f;
}

void TransistorLadderFilter::reset() noexcept
{
    for (int i = 0; i < 4; ++i)
        stageInputs[i] = stageOutputs[i] = 0.0f;

    previousInput = 0.0f;
}

void TransistorLadderFilter::setFrequency (float hz) noexcept
{
    frequency = hz;

    auto f = hz > 5.0f ? hz : 5.0f;
    f = juce::jmin (f, 0.425f * sampleRate);

    const auto w = 2.0f * f * juce::MathConstants<float>::pi * oversampledPeriod;
    const auto w2 = w * w;
    alpha = 0.9892f * w - 0.4324f * w2 + 0.1381f * w * w2 - 0.0202f * w2 * w2;
    resonanceCompensation = 1.006f + 0.0536f * w - 0.095f * w2 - 0.05f * w2 * w2;
}

void TransistorLadderFilter::setResonance (float r) noexcept
{
    if (r >= 1.8f)
        feedbackGain = 7.2f;
    else if (r > 0.0f)
        feedbackGain = 4.0f * r;
    else
        feedbackGain = 0.0f;
}

void TransistorLadderFilter::setInputDrive (float d) noexcept
{
    if (! (d > 0.0f))
    {
        drive = driveGain = 0.0f;
    }
    else if (d > 1.0f)
    {
        drive = juce::jmin (d, 4.0f);
        driveGain = (1.0f - passbandGain) * (drive - 1.0f) + 1.0f;
    }
    else
    {
        drive = driveGain = d;
    }
}

void TransistorLadderFilter::setPassbandGain (float p) noexcept
{
    passbandGain = p > 0.0f ? juce::jmin (p, 0.5f) : 0.0f;
    setInputDrive (drive);
}

float TransistorLadderFilter::processSample (float x) noexcept
{
    // Held far beyond the clip's range so that no product with the previous input overflows.
    const auto in = juce::jlimit (-1.0e6f, 1.0e6f, dsp_guards::finiteInput (x) * driveGain);
    auto total = 0.0f;

    for (int k = 0; k < 4; ++k)
    {
        const auto t = 0.25f * (float) k;
        auto u = (1.0f - t) * in + t * previousInput;
        u = u - feedbackGain * resonanceCompensation * (stageOutputs[3] - passbandGain * u);
        auto s = drum_model_shapes::softClip (u);

        // Products with the reciprocals, not two divisions a stage: the rounding
        // differs by an ulp, the cost by a factor of several.
        for (int i = 0; i < 4; ++i)
        {
            const auto y = stageOutputs[i] + alpha * (s * inverseStageGain + stageInputs[i] * stageFeedForward - stageOutputs[i]);
            stageInputs[i] = s;
            stageOutputs[i] = y;
            s = y;
        }

        total += 0.25f * stageOutputs[3];
    }

    previousInput = in;
    return total;
}

void TransistorLadderFilter::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
