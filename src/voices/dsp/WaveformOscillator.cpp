/*
 * Generates a sine by stepping a phase counted in cycles, so 1 is a full turn; setFrequency() and
 * prepare() keep the step in line with the rate, and pushPhase() shifts the phase between samples.
 */
#include "WaveformOscillator.h"

#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

void WaveformOscillator::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    sampleRateReciprocal = 1.0f / sampleRate;
    amplitude = 1.0f;
    phase = 0.0f;
    phaseIncrement = frequency * sampleRateReciprocal;
}

void WaveformOscillator::setFrequency (float hz) noexcept
{
    frequency = dsp_guards::finiteInput (hz);
    phaseIncrement = frequency * sampleRateReciprocal;
}

void WaveformOscillator::setAmplitude (float newAmplitude) noexcept
{
    amplitude = dsp_guards::finiteInput (newAmplitude);
}

void WaveformOscillator::pushPhase (float cycles) noexcept
{
    const auto pushed = phase + cycles;

    // A push that would make the phase infinite or NaN is dropped, since no later step could bring
    // it back to a number.
    if (std::isfinite (pushed))
        phase = pushed;
}

float WaveformOscillator::processSample() noexcept
{
    const auto out = std::sin (juce::MathConstants<float>::twoPi * phase);
    phase += phaseIncrement;

    if (phase > 1.0f)
        phase -= 1.0f;

    return out * amplitude;
}

void WaveformOscillator::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample();
}
