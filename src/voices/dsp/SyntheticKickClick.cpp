/*
 * Turns a step in the input into a click: a follower tracks it, a slower follower of that is
 * subtracted, and a resonant low-pass rounds the difference.
 */
#include "SyntheticKickClick.h"

#include "AnchorRate.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

void SyntheticKickClick::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    slew = highPass = 0.0f;
    riseStep = anchor_rate::followerStep (0.5f, spec.sampleRate);
    fallStep = anchor_rate::followerStep (0.1f, spec.sampleRate);
    highPassStep = anchor_rate::followerStep (0.04f, spec.sampleRate);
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
    // The sign of the error picks the step, so at 48 kHz a rise closes half the gap per sample and
    // a fall a tenth.
    slew += error * (error > 0.0f ? riseStep : fallStep);
    // This follower catches up with a held input, so only changes get through to the filter.
    highPass += (slew - highPass) * highPassStep;
    filter.processSample (slew - highPass);
    return filter.getLow();
}

void SyntheticKickClick::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
