/*
 * Turns the ladder's control values into the gains that the inline per-sample loop reads, and
 * holds its start state and block loop.
 */
#include "TransistorLadderFilter.h"

#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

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
    // Called after the rate and period are stored, because it derives alpha and the resonance
    // compensation from them, replacing the 1.0 values above.
    setFrequency (5000.0f);
    feedbackGain = 0.8f;
}

void TransistorLadderFilter::reset() noexcept
{
    lastClipOutput = 0.0;

    for (auto& y : stageOutputs)
        y = 0.0;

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
        // With passband gain 0.5, a drive of 2 gives 0.5 * 1 + 1 = 1.5.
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
    // Above a drive of 1 the drive gain depends on the passband gain, so it is worked out again.
    setInputDrive (drive);
}

void TransistorLadderFilter::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
