#include "AuxFeedbackDelay.h"

#include "DspGuards.h"
#include "effects/EffectMath.h"

void AuxFeedbackDelay::prepare (const juce::dsp::ProcessSpec& spec, std::size_t maximumDelaySamples)
{
    // Denormals are flushed by the audio callback, so this does not change the
    // calling thread's floating-point mode.
    maxDelaySamples = juce::jlimit ((std::size_t) 2, (std::size_t) std::numeric_limits<int>::max() - 2, maximumDelaySamples);
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);

    delayLine.setMaximumDelayInSamples ((int) maxDelaySamples);
    delayLine.reset();

    filter.prepare ({ (double) sampleRate, 512, 1 });
    filter.setFrequency (cutoff);
    filter.setResonance (resonance);

    vibrato.prepare ({ (double) sampleRate, 512, 1 }, 100.0f);
    vibrato.setRate (modulationRate);
    vibrato.setDepth (modulationDepth);

    const auto rampLength = (int) std::floor (0.05 * (double) sampleRate);
    delayRamp.reseat (delayTime, rampLength);
    feedbackRamp.reseat (feedback, rampLength);
    cutoffRamp.reseat (cutoff, rampLength);

    lastOutput = 0.0f;
    lastCutoff = cutoff;
}

void AuxFeedbackDelay::reset() noexcept
{
    delayLine.reset();
    filter.prepare ({ (double) sampleRate, 512, 1 });
    filter.setFrequency (cutoff);
    filter.setResonance (resonance);
    vibrato.reset();
    lastOutput = 0.0f;
}

namespace
{
// Stores a setpoint and sends its ramp there; non-finite values are ignored.
void setSetpoint (float& setpoint, ParameterSmoother& ramp, float value) noexcept
{
    if (! std::isfinite (value))
        return;

    setpoint = value;
    ramp.retarget (value);
}
} // namespace

void AuxFeedbackDelay::setDelayTime (float samples) noexcept   { setSetpoint (delayTime, delayRamp, samples); }
void AuxFeedbackDelay::setFeedback (float gain) noexcept       { setSetpoint (feedback, feedbackRamp, gain); }
void AuxFeedbackDelay::setCutoff (float hz) noexcept           { setSetpoint (cutoff, cutoffRamp, hz); }

void AuxFeedbackDelay::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    filter.setResonance (newResonance);
}

void AuxFeedbackDelay::setModulationRate (float hz) noexcept
{
    modulationRate = hz;
    vibrato.setRate (hz);
}

void AuxFeedbackDelay::setModulationDepth (float ms) noexcept
{
    modulationDepth = ms;
    vibrato.setDepth (ms);
}

float AuxFeedbackDelay::processSample (float x) noexcept
{
    const auto delay = delayRamp.getNextValue();
    const auto gain = feedbackRamp.getNextValue();
    const auto currentCutoff = cutoffRamp.getNextValue();

    const auto readDelay = juce::jmax (1.0f, juce::jmin (delay, (float) (maxDelaySamples - 1)));

    if (std::abs (currentCutoff - lastCutoff) > 0.1f)
    {
        lastCutoff = currentCutoff;
        filter.setFrequency (currentCutoff);
    }

    const auto fed = dsp_guards::finiteInput (x) + gain * lastOutput;
    delayLine.pushSample (dsp_guards::finiteInput (fed)); // a huge gain must not store infinity
    const auto delayed = delayLine.popSample (readDelay);

    filter.processSample (EffectMath::tanh (vibrato.processSample (delayed)));
    lastOutput = filter.getBand();
    return lastOutput;
}

void AuxFeedbackDelay::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
