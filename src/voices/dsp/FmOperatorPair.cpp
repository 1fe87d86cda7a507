/*
 * Renders a two-operator FM tone sample by sample. The setters turn non-finite values into 0
 * before storing them, and processSample() compares the stored tuning with the applied copy,
 * retunes both oscillators on a difference, then runs the modulator into the carrier.
 */
#include "FmOperatorPair.h"

#include "AnchorRate.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

void FmOperatorPair::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    modulator.prepare (spec);
    carrier.prepare (spec);
    index = 1.0f;
    pushScale = (float) anchor_rate::stepsPerSample (spec.sampleRate);
    push = index * pushScale;
    frequency = 440.0f;
    ratio = 2.0f;
    carrier.setFrequency (frequency);
    modulator.setFrequency (frequency * ratio);
    appliedFrequency = frequency;
    appliedRatio = ratio;
}

void FmOperatorPair::reset() noexcept
{
    modulator.reset();
    carrier.reset();
}

void FmOperatorPair::setFrequency (float hz) noexcept    { frequency = std::abs (dsp_guards::finiteInput (hz)); }
void FmOperatorPair::setRatio (float newRatio) noexcept  { ratio = std::abs (dsp_guards::finiteInput (newRatio)); }
void FmOperatorPair::setIndex (float newIndex) noexcept
{
    // An argument of 5 stores 1.0; push must follow, because processSample() reads only the scaled
    // value.
    index = dsp_guards::finiteInput (newIndex) * 0.2f;
    push = index * pushScale;
}

float FmOperatorPair::processSample() noexcept
{
    if (ratio != appliedRatio || frequency != appliedFrequency)
    {
        appliedFrequency = frequency;
        appliedRatio = ratio;
        carrier.setFrequency (frequency);
        modulator.setFrequency (frequency * ratio);
    }

    // The modulator runs first so that its current sample moves the carrier's phase before the
    // carrier is read.
    const auto m = modulator.processSample();
    carrier.pushPhase (m * push);
    return carrier.processSample();
}

void FmOperatorPair::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample();
}
