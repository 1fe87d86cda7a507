/*
 * Turns a tuning in hertz into a delay and runs the feedback loop around one LinearDelayLine.
 * prepare() fixes the longest loop, setFrequency() keeps its delay inside that, and each output
 * sample is also what the line stores. processRun() gives the same result in block passes when the
 * delay allows.
 */
#include "CombFilter.h"

#include "AnchorRate.h"
#include "DspGuards.h"

void CombFilter::prepare (const juce::dsp::ProcessSpec& spec, float lowestFrequencyHz)
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    lowestFrequency = lowestFrequencyHz > 0.0f && std::isfinite (lowestFrequencyHz) ? lowestFrequencyHz : 1.0f;

    const auto longest = lowestFrequency > 1.0f ? sampleRate / (double) lowestFrequency : sampleRate;
    // At 48 kHz and 40 Hz the period is 1200, so this is 1202 and setFrequency() can reach 1201.
    maxDelaySamples = (std::size_t) std::ceil (longest) + 2;
    delayLine.setAnchorSpan ((float) anchor_rate::samplesPerAnchorSample (sampleRate));
    delayLine.setMaximumDelayInSamples ((int) maxDelaySamples + anchor_rate::anchorSpanMargin (sampleRate));
    delayLine.reset();

    prepared = true;
    currentFrequency = 0.0f;
    delaySamples = 1.0f;
    delayLine.setDelay (delaySamples);
}

void CombFilter::reset() noexcept
{
    if (prepared)
        delayLine.reset();
}

void CombFilter::setFrequency (float hz) noexcept
{
    if (! prepared || sampleRate <= 0.0)
        return;

    const auto nyquist = (float) (sampleRate * 0.5);
    // NaN fails the comparison and so lands on the lowest frequency.
    const auto f = hz >= lowestFrequency ? juce::jmin (hz, nyquist) : lowestFrequency;

    if (std::abs (f - currentFrequency) < 0.001f)
        return;

    currentFrequency = f;
    auto delay = f > 1.0f ? (float) sampleRate / f : (float) sampleRate;
    delay = delay < 1.0f ? 1.0f : juce::jmin (delay, (float) (maxDelaySamples - 1));
    delaySamples = delay;
    delayLine.setDelay (delay);
}

void CombFilter::setFeedback (float gain) noexcept
{
    feedback = gain > 0.0f ? juce::jmin (gain, 0.99f) : 0.0f;
}

void CombFilter::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}

void CombFilter::processRun (const float* in, float* out, int numSamples) noexcept
{
    if (! prepared || ! delayLine.readsBeforeRun (numSamples))
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] = processSample (in[i]);

        return;
    }

    // Every read lies before the run: the reads, the sums, then the writes.
    delayLine.popRun (out, numSamples);

    // Until replaced by its sum, out[i] holds the delayed sample; popRun() has already overwritten
    // out, so in must be a separate buffer.
    for (int i = 0; i < numSamples; ++i)
        out[i] = dsp_guards::finiteInput (in[i]) + out[i] * feedback;

    delayLine.pushRun (out, numSamples);
}
