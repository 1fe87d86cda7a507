#include "KarplusStrongString.h"

#include "DspGuards.h"
#include "HermiteInterpolation.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
float limitUnit (float x) noexcept
{
    return x > 0.0f ? juce::jmin (x, 1.0f) : 0.0f;
}
} // namespace

template <int size>
void KarplusStrongString::RingBuffer<size>::clear() noexcept
{
    std::fill (std::begin (samples), std::end (samples), 0.0f);
    writePosition = 0;
}

template <int size>
void KarplusStrongString::RingBuffer<size>::write (float x) noexcept
{
    samples[(std::size_t) writePosition] = x;
    writePosition = (writePosition - 1) & (size - 1);
}

template <int size>
float KarplusStrongString::RingBuffer<size>::readHermite (float delay) const noexcept
{
    const auto n = (int) delay;
    const auto p = delay - (float) n;
    return dsp_interpolation::hermite (at (n - 1), at (n), at (n + 1), at (n + 2), p);
}

template <int size>
float KarplusStrongString::RingBuffer<size>::readLinear (float delay) const noexcept
{
    const auto n = (int) delay;
    const auto p = delay - (float) n;
    const auto x0 = at (n), x1 = at (n + 1);
    return x0 + (x1 - x0) * p;
}

template <int size>
float KarplusStrongString::RingBuffer<size>::allpass (int delay, float gain, float input) noexcept
{
    const auto r = at (delay);
    const auto q = input + gain * r;
    write (q);
    return r - gain * q;
}

void KarplusStrongString::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    reset();
    setFrequency (440.0f);
    nonLinearity = 0.1f;
    brightness = 0.5f;
    damping = 0.8f;
    coefficientsAreStale = true;
}

void KarplusStrongString::reset() noexcept
{
    stringLine.clear();
    stretchLine.clear();
    dampingState = 0.0f;
    dcBlocker.reset();
    dispersionNoise = 0.0f;
    resamplePhase = 0.0f;
    outputs[0] = outputs[1] = 0.0f;
}

void KarplusStrongString::setFrequency (float hz) noexcept
{
    const auto f = hz / sampleRate;
    frequency = f > 0.0f ? juce::jmin (f, 0.25f) : 0.0f;
    coefficientsAreStale = true;
}

void KarplusStrongString::setNonLinearity (float amount) noexcept   { nonLinearity = limitUnit (amount); coefficientsAreStale = true; }
void KarplusStrongString::setBrightness (float amount) noexcept     { brightness = limitUnit (amount); coefficientsAreStale = true; }
void KarplusStrongString::setDamping (float amount) noexcept        { damping = limitUnit (amount); coefficientsAreStale = true; }

void KarplusStrongString::updateCoefficients() noexcept
{
    coefficientsAreStale = false;

    delay = 1.0f / frequency > 4.0f ? juce::jmin (1.0f / frequency, 1020.0f) : 4.0f;
    step = delay * frequency;
    stepHoldsPhase = step >= 0.9999f;

    if (stepHoldsPhase)
        step = 1.0f;

    auto cutoff = 12.0f + 60.0f * damping * damping + 24.0f * brightness;
    float exponent;

    if (cutoff < 84.0f)
    {
        exponent = cutoff / 12.0f;
    }
    else
    {
        cutoff = 84.0f;
        exponent = 7.0f;
    }

    auto dampingFrequency = juce::jmin (std::exp2 (exponent) * frequency, 0.499f);
    auto bright = brightness;

    if (damping >= 0.95f)
    {
        // Fades towards an endless string.
        const auto t = 20.0f * (damping - 0.95f);
        dampingFrequency = dampingFrequency + (0.4999f - dampingFrequency) * t;
        exponent = (cutoff + (128.0f - cutoff) * t) / 12.0f;
        bright = brightness + (1.0f - brightness) * t;
    }

    if (dampingFrequency < 0.497f)
    {
        dampingCoefficient = std::tan (juce::MathConstants<float>::pi * dampingFrequency);
        dampingGain = 1.0f / (1.0f + dampingCoefficient);
    }
    else
    {
        dampingCoefficient = 106.100334f;
        dampingGain = 0.009337039f;
    }

    const auto compensation = 1.0f - 2.0f * std::atan (1.0f / std::exp2 (exponent)) / juce::MathConstants<float>::twoPi;
    compensatedDelay = delay * compensation;

    const auto a = nonLinearity;
    stretch = a * (2.0f - a) * 0.225f;
    dispersionFollow = 0.94f * bright * bright + 0.06f;

    const auto jitterBase = 4.0f * (a - 0.75f);
    jitter = a > 0.75f ? 0.1f * jitterBase * jitterBase : 0.0f;

    correction = delay * 160.0f / sampleRate;
    correction = correction > 1.0f ? juce::jmin (correction, 2.1f) : 1.0f;

    allpassShare = 0.408f - 0.308f * stretch;
    allpassGain = -0.618f * a / (std::abs (a) + 0.15f);
}

float KarplusStrongString::processSample (float excitation) noexcept
{
    if (coefficientsAreStale)
        updateCoefficients();

    if (stepHoldsPhase)
        resamplePhase = 1.0f;

    resamplePhase += step;

    if (resamplePhase > 1.0f)
    {
        resamplePhase -= 1.0f;

        float s;

        if (nonLinearity == 0.0f)
        {
            s = stringLine.readHermite (compensatedDelay);
        }
        else
        {
            const auto noise = random.nextUnit() - 0.5f;
            dispersionNoise += (noise - dispersionNoise) * dispersionFollow;

            const auto total = compensatedDelay * (1.0f + dispersionNoise * jitter);
            const auto allpassDelay = stretch * total;
            const auto mainDelay = total - correction * allpassDelay * allpassShare;

            if (allpassDelay >= 4.0f && mainDelay >= 4.0f)
                s = stretchLine.allpass ((int) allpassDelay, allpassGain, stringLine.readLinear (mainDelay));
            else
                s = stringLine.readHermite (total);
        }

        s = juce::jlimit (-20.0f, 20.0f, s + dsp_guards::finiteInput (excitation));
        s = dcBlocker.processSample (s);

        const auto lp = (s * dampingCoefficient + dampingState) * dampingGain;
        dampingState = dampingCoefficient * (s - lp) + lp;

        stringLine.write (lp);
        outputs[1] = outputs[0];
        outputs[0] = lp;
    }

    return (1.0f - resamplePhase) * outputs[1] + resamplePhase * outputs[0];
}

void KarplusStrongString::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
