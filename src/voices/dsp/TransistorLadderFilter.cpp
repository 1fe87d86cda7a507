#include "TransistorLadderFilter.h"

#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace
{
constexpr double inverseStageGain = 1.0 / 1.3;
constexpr double stageFeedForward = 0.3 / 1.3;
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
        stageInputs[i] = stageOutputs[i] = 0.0;

    previousInput = 0.0f;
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

    // Each stage is y = k s + c, where c holds only the stage's own memories, so
    // the cascade's output is k^4 s + C. The clip, s = x/9 + (8/3) x / (x^2 + 3),
    // splits into a product and one quotient; the quotient is taken already scaled
    // by the loop gain, so the resonance loop waits for a square, a sum, a division
    // and a subtraction per pass, and the stage outputs are worked out beside it.
    // Near self-oscillation the loop magnifies every rounding, so it runs in double
    // precision: the regrouped sums then land closer to the exact filter than
    // single precision did.
    const auto k = (double) alpha * inverseStageGain;
    const auto k2 = k * k;
    const auto k3 = k2 * k;
    const auto k4 = k2 * k2;
    const auto keep = 1.0 - (double) alpha;
    const auto carry = (double) alpha * stageFeedForward;
    const auto loopGain = (double) feedbackGain * (double) resonanceCompensation;
    const auto inputGain = 1.0 + loopGain * (double) passbandGain;
    const auto clipLinear = k4 / 9.0;
    const auto clipCurved = k4 * (8.0 / 3.0);
    const auto loopCurved = loopGain * clipCurved;

    auto x0 = stageInputs[0], x1 = stageInputs[1], x2 = stageInputs[2], x3 = stageInputs[3];
    auto y0 = stageOutputs[0], y1 = stageOutputs[1], y2 = stageOutputs[2], y3 = stageOutputs[3];
    auto u = inputGain * (double) in - loopGain * y3;
    auto total = 0.0;

    for (int step = 0; step < 4; ++step)
    {
        const auto c0 = keep * y0 + carry * x0;
        const auto c1 = keep * y1 + carry * x1;
        const auto c2 = keep * y2 + carry * x2;
        const auto c3 = keep * y3 + carry * x3;
        const auto rest = (k3 * c0 + k2 * c1) + (k * c2 + c3);

        const auto v = std::clamp (u, -3.0, 3.0);
        const auto denominator = v * v + 3.0;
        const auto curved = v / denominator;
        const auto straight = clipLinear * v + rest;

        // The next pass's clip input, from the same quotient scaled beforehand.
        const auto t = 0.25 * (double) (step + 1);
        const auto driven = inputGain * ((1.0 - t) * (double) in + t * (double) previousInput);
        u = (driven - loopGain * straight) - (loopCurved * v) / denominator;

        const auto s = v * (1.0 / 9.0) + (8.0 / 3.0) * curved;
        y3 = straight + clipCurved * curved;
        x0 = s;
        y0 = k * s + c0;
        x1 = y0;
        y1 = k * y0 + c1;
        x2 = y1;
        y2 = k * y1 + c2;
        x3 = y2;

        total += 0.25 * y3;
    }

    stageInputs[0] = x0; stageInputs[1] = x1; stageInputs[2] = x2; stageInputs[3] = x3;
    stageOutputs[0] = y0; stageOutputs[1] = y1; stageOutputs[2] = y2; stageOutputs[3] = y3;
    previousInput = in;
    return (float) total;
}

void TransistorLadderFilter::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
