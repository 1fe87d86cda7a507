#include "StateVariableFilter.h"

#include "AnchorRate.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

void StateVariableFilter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    cutoff = 200.0f;
    resonance = 0.5f;
    resonanceRoot = std::pow (resonance, 0.25f);
    driveScale = (float) anchor_rate::stepsPerSample (sampleRate);
    drive = 0.5f * driveScale;
    coefficient = 0.25f;
    tuned = false;
    damping = 0.0f;
    preDrive = 0.5f;
    maximumCutoff = sampleRate / 3.0f;
    updateBandLimit();
    reset();
}

void StateVariableFilter::reset() noexcept
{
    notch = low = high = band = 0.0f;
    lowOutput = highOutput = bandOutput = peakOutput = notchOutput = 0.0f;
}

void StateVariableFilter::setFrequency (float hz) noexcept
{
    auto fc = hz > 0.000001f ? hz : 0.000001f;
    fc = juce::jmin (fc, maximumCutoff);

    // Owners retune per sample, mostly to the cutoff they already have.
    if (tuned && fc == cutoff)
        return;

    cutoff = fc;
    tuned = true;

    const auto relative = fc / (sampleRate + sampleRate);
    coefficient = 2.0f * std::sin (3.1415927f * juce::jmin (0.25f, relative));
    updateDamping();
}

void StateVariableFilter::setResonance (float newResonance) noexcept
{
    const auto r = newResonance > 0.0f ? juce::jmin (newResonance, 1.0f) : 0.0f;

    // Once tuned, the damping already follows the resonance held.
    if (r != resonance)
    {
        resonance = r;
        resonanceRoot = std::pow (resonance, 0.25f);
        updateDamping();
    }
    else if (! tuned)
    {
        updateDamping();
    }

    if (const auto newDrive = resonance * preDrive * driveScale; newDrive != drive)
    {
        drive = newDrive;
        updateBandLimit();
    }
}

void StateVariableFilter::setDrive (float newDrive) noexcept
{
    const auto scaled = newDrive * 0.1f;
    preDrive = scaled > 0.0f ? juce::jmin (scaled, 1.0f) : 0.0f;

    // The band limit is a root of the drive alone.
    if (const auto scaledDrive = preDrive * resonance * driveScale; scaledDrive != drive)
    {
        drive = scaledDrive;
        updateBandLimit();
    }
}

void StateVariableFilter::updateDamping() noexcept
{
    // Below 0.8 the coefficient's own bound, 2 / c - c / 2, lies above 2.1,
    // so the division a swept cutoff would pay on every sample is skipped.
    const auto coefficientBound = coefficient < 0.8f ? 2.0f : juce::jmin (2.0f, 2.0f / coefficient - coefficient * 0.5f);
    damping = juce::jmin (2.0f * (1.0f - resonanceRoot), coefficientBound);
}

void StateVariableFilter::updateBandLimit() noexcept
{
    // Beyond sqrt (3 / drive) the cubic term more than doubles the band state
    // with the opposite sign on every pass, which only ever diverges; there the
    // state is held instead. Without drive the filter is linear and stable.
    bandLimit = std::sqrt (3.0f / juce::jmax (drive, 3.0e-6f));
}

float StateVariableFilter::getOutput (Output output) const noexcept
{
    switch (output)
    {
        case Output::low:   return lowOutput;
        case Output::high:  return highOutput;
        case Output::band:  return bandOutput;
        case Output::peak:  return peakOutput;
        case Output::notch: return notchOutput;
    }

    return lowOutput;
}

void StateVariableFilter::process (float* samples, int numSamples, Output output) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        processSample (samples[i]);
        samples[i] = getOutput (output);
    }
}
