#include "SyntheticKickClick.h"

#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

void SyntheticKickClick::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    slew = highPass = 0.0f;
    filter.prepare (spec);
    filter.setFrequency (5000.0f);
    filter.setResonance (1.0f);
}

void SyntheticKickClick::reset() noexcept
{
    slew = highPass = 0.0f;
    filter.reset();
}

float SyntheticKickClick::processSample (float x) noexcept
{
    const auto error = dsp_guards::finiteInput (x) - slew;
    slew += error * (error > 0.0f ? 0.5f : 0.1f);
    highPass += (slew - highPass) * 0.04f;
    filter.processSample (slew - highPass);
    return filter.getLow();
}

void SyntheticKickClick::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
