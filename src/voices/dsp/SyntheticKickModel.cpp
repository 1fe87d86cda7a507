/*
 * Renders a bass drum from one oscillator, three decaying envelopes and a short burst of click and
 * noise. A trigger restarts the envelopes; smoothed copies of them bend the pitch and set the
 * levels. prepare() has to come before the setters, since it restores the default settings and
 * pitch is stored as a fraction of the sample rate. The tone coefficient is worked out lazily, on
 * the first sample after tone or pitch has moved.
 */
#include "SyntheticKickModel.h"

#include "AnchorRate.h"
#include "DrumModelShapes.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

using namespace drum_model_shapes;

namespace
{
// Both shapes run from -1 at phase 0 through 0 at 0.25 to 1 at 0.5, so dirt can crossfade them in
// step: 0 gives the sine, 1 the bent triangle.
float distortedSine (float phase, float offset, float dirt) noexcept
{
    const auto p = phase + offset;
    const auto frac = p - std::trunc (p);
    const auto triangle = (frac < 0.5f ? frac : 1.0f - frac) * 4.0f - 1.0f;
    const auto shaped = 2.0f * triangle / (1.0f + std::abs (triangle));
    const auto clean = std::sin ((frac + 0.75f) * juce::MathConstants<float>::twoPi);
    return (1.0f - dirt) * (clean - shaped) + shaped;
}

// The 0.6 offset makes the curve lopsided: at gain 1 an input of 1 gives 0.8, and -1 gives about
// -1.03. At gain 0 the result is 0, so a finished envelope is silent.
float vca (float x, float gain) noexcept
{
    const auto y = (x - 0.6f) * gain;
    return 3.0f * y / (2.0f + std::abs (y)) + 0.3f * gain;
}
} // namespace

void SyntheticKickModel::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    triggerPending = false;
    sustain = false;
    accent = 0.2f;
    frequency = relativeFrequency (100.0f, sampleRate, 1.0f);
    tone = 0.6f;
    toneIsStale = true;
    decay = 0.49f;
    dirtiness = 0.3f;
    fmEnvelopeAmount = 0.6f;
    fmEnvelopeDecay = 0.09f;
    phase = phaseNoise = 0.0f;
    fmEnvelope = fmEnvelopeLowPass = 0.0f;
    bodyEnvelope = bodyEnvelopeLowPass = 0.0f;
    toneLowPass = 0.0f;
    click.prepare (spec);
    attackNoise.prepare (sampleRate);
    attackNoise.reset();

    // The followers and the tuning-dependent shapes were set per sample at 48 kHz.
    anchorScale = (float) (1.0 / anchor_rate::stepsPerSample (sampleRate));
    phaseNoiseStep = anchor_rate::followerStep (0.002f, sampleRate);
    phaseNoiseSpread = anchor_rate::noiseGain (sampleRate);
    envelopeStep = anchor_rate::followerStep (0.1f, sampleRate);
    bodyPulseCounter = fmPulseCounter = 0;
}

// A trigger still pending survives this and fires on the next sample; the random generators are
// not reseeded.
void SyntheticKickModel::reset() noexcept
{
    phase = phaseNoise = 0.0f;
    fmEnvelope = fmEnvelopeLowPass = 0.0f;
    bodyEnvelope = bodyEnvelopeLowPass = 0.0f;
    transientEnvelope = transientEnvelopeLowPass = 0.0f;
    toneLowPass = 0.0f;
    click.reset();
    attackNoise.reset();
    bodyPulseCounter = fmPulseCounter = 0;
}

void SyntheticKickModel::setAccent (float x) noexcept             { accent = clampUnit (x); }
void SyntheticKickModel::setTone (float x) noexcept               { tone = clampUnit (x); toneIsStale = true; }
void SyntheticKickModel::setDirtiness (float x) noexcept          { dirtiness = clampUnit (x); }
void SyntheticKickModel::setFmEnvelopeAmount (float x) noexcept   { fmEnvelopeAmount = clampUnit (x); }
void SyntheticKickModel::setDecay (float x) noexcept              { decay = clampAndSquare (x); }
void SyntheticKickModel::setFmEnvelopeDecay (float x) noexcept    { fmEnvelopeDecay = clampAndSquare (x); }
void SyntheticKickModel::setFrequency (float hz) noexcept         { frequency = relativeFrequency (hz, sampleRate, 1.0f); toneIsStale = true; }

void SyntheticKickModel::setSeed (std::uint32_t seed) noexcept
{
    random.setSeed (seed);
    // The XOR gives the attack noise a different seed from the phase noise, while both still
    // follow from the one argument.
    attackNoise.setSeed (seed ^ 0x5bd1e995u);
}

float SyntheticKickModel::processSample (bool triggerNow) noexcept
{
    const auto rate = sampleRate;
    // The dirt reaches 0 at an eighth of a cycle per anchor sample, which is 6 kHz at 48 kHz and
    // above.
    const auto dirt = dirtiness * juce::jmax (0.0f, 1.0f - 8.0f * (frequency * anchorScale));
    const auto bodyDecay = std::exp2 ((decay * -60.0f) * oneTwelfth);

    if (toneIsStale)
    {
        toneIsStale = false;
        // The cutoff follows the pitch. At 48 kHz, 100 Hz and tone 0.6 the step is 0.0083 * 2^5.4,
        // about 0.35; the limit of 1 keeps the follower from overshooting.
        toneCoefficient = anchor_rate::followerStep (juce::jmin (((frequency * anchorScale) * 4.0f) * std::exp2 ((108.0f * tone) * oneTwelfth), 1.0f),
                                                     rate);
    }

    if (triggerNow || triggerPending)
    {
        triggerPending = false;
        fmEnvelope = 1.0f;
        bodyEnvelope = transientEnvelope = 0.7f * accent + 0.3f;
        // The holds last 1 ms and 1.3 ms, or 48 and 62 samples at 48 kHz.
        bodyPulseCounter = (std::int32_t) (rate * 0.001f);
        fmPulseCounter = (std::int32_t) (rate * 0.0013f);
    }

    const auto level = decay * accent;
    phaseNoise += ((random.nextUnit() - 0.5f) * phaseNoiseSpread - phaseNoise) * phaseNoiseStep;

    float mix;

    if (sustain)
    {
        phase += frequency;

        if (phase >= 1.0f)
            phase -= 1.0f;

        mix = -vca (distortedSine (phase, phaseNoise * dirt, dirt), level);
    }
    else
    {
        if (fmPulseCounter > 0)
        {
            --fmPulseCounter;
            // The phase waits where the waveform is near zero while the FM follower climbs towards
            // 1, so a hit starts from a fixed point with the bend almost full.
            phase = 0.25f;
        }
        else
        {
            fmEnvelope *= 1.0f - 1.0f / ((4.0f * fmEnvelopeDecay + 1.0f) * 0.008f * rate);
            // With FM amount 0.6 a full envelope gives 3.1 times the pitch. The cap of half a
            // cycle means one subtraction is enough to wrap.
            phase += juce::jmin (frequency * (1.0f + 3.5f * fmEnvelopeAmount * fmEnvelopeLowPass), 0.5f);

            if (phase >= 1.0f)
                phase -= 1.0f;
        }

        if (bodyPulseCounter > 0)
        {
            --bodyPulseCounter;
        }
        else
        {
            // The time constant is 20 ms divided by bodyDecay: about 109 ms at a stored decay of
            // 0.49, 640 ms at 1. The transient's is fixed at 5 ms.
            bodyEnvelope *= 1.0f - (1.0f / (0.02f * rate)) * bodyDecay;
            transientEnvelope *= 1.0f - 1.0f / (0.005f * rate);
        }

        fmEnvelopeLowPass += (fmEnvelope - fmEnvelopeLowPass) * envelopeStep;
        bodyEnvelopeLowPass += (bodyEnvelope - bodyEnvelopeLowPass) * envelopeStep;
        transientEnvelopeLowPass += (transientEnvelope - transientEnvelopeLowPass) * envelopeStep;

        const auto body = distortedSine (phase, phaseNoise * dirt, dirt);
        // The click's input drops to 0 for the body hold and steps back to 1 when it ends; that
        // edge is what sounds.
        const auto transient = click.processSample (bodyPulseCounter > 0 ? 0.0f : 1.0f) + attackNoise.processSample();

        mix = -vca (body, bodyEnvelopeLowPass) - transient * transientEnvelopeLowPass * tone;
    }

    toneLowPass += (mix - toneLowPass) * toneCoefficient;
    return toneLowPass;
}

void SyntheticKickModel::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample (false);
}
