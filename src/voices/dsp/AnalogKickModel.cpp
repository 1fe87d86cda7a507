/*
 * Turns a trigger into a kick drum, one sample per call. The setters only store settings; those
 * that move the ring, tone or excitation mark the shapes stale, and processSample() refreshes them
 * before use. A hit loads two counters: the short one forms the pulse that strikes the resonator,
 * the longer one lifts its pitch. The resonator's low output bends the next sample's pitch, while
 * its band output goes through the tone low-pass. prepare() must come before setFrequency(), which
 * stores the pitch relative to the rate.
 */
#include "AnalogKickModel.h"

#include "AnchorRate.h"
#include "DrumModelShapes.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

using namespace drum_model_shapes;

void AnalogKickModel::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    anchorScale = (float) (1.0 / anchor_rate::stepsPerSample (sampleRate));
    accent = 0.1f;
    frequency = relativeFrequency (50.0f, sampleRate, 0.5f);
    tone = 0.1f;
    setDecay (0.3f);
    setAttackFmAmount (0.5f);
    setSelfFmAmount (1.0f);
    triggerPending = false;
    sustain = false;
    resonator.prepare (spec);
    sustainPhase = 0.0f;
    reset();
}

// A pending trigger and the sustain phase are kept, so a hit requested before reset() still sounds
// on the next sample.
void AnalogKickModel::reset() noexcept
{
    pulseCounter = fmPulseCounter = 0;
    pulse = pulseHeight = pulseLowPass = fmPulseLowPass = 0.0f;
    retriggerPulse = resonatorLow = toneLowPass = 0.0f;
    resonator.reset();
}

void AnalogKickModel::setAccent (float x) noexcept        { accent = clampUnit (x); }
void AnalogKickModel::setTone (float x) noexcept          { tone = clampUnit (x); shapesAreStale = true; }
void AnalogKickModel::setFrequency (float hz) noexcept    { frequency = relativeFrequency (hz, sampleRate, 0.5f); shapesAreStale = true; }

void AnalogKickModel::setDecay (float x) noexcept
{
    // A setting of 0.3 gives 0.2 x 2.22 = 0.444; below 0.1 the result turns negative, down to
    // -0.222.
    decay = (juce::jlimit (0.0f, 2.0f, dsp_guards::finiteInput (x)) - 0.1f) * 2.22f;
    shapesAreStale = true;
}

void AnalogKickModel::updateShapes() noexcept
{
    shapesAreStale = false;
    q = std::exp2 ((oneTwelfth * decay) * 80.0f);

    // The body's ring, its excitation and the tone's low-pass were set for
    // the pitch relative to 48 kHz: so they sound alike at any rate.
    const auto frequencyAtAnchor = frequency * anchorScale;
    toneCoefficient = anchor_rate::followerStep (juce::jmin (4.0f * frequencyAtAnchor * std::exp2 ((oneTwelfth * tone) * 108.0f), 1.0f),
                                                 sampleRate);
    excitationScale = 0.001f / juce::jmax (frequencyAtAnchor, (20.0f / sampleRate) * anchorScale);
}

void AnalogKickModel::setAttackFmAmount (float x) noexcept { attackFmAmount = dsp_guards::finiteInput (x) * 50.0f; }
void AnalogKickModel::setSelfFmAmount (float x) noexcept   { selfFmAmount = dsp_guards::finiteInput (x) * 50.0f; }

float AnalogKickModel::processSample (bool triggerNow) noexcept
{
    const auto rate = sampleRate;
    const auto pulseLength = (std::int32_t) (rate * 0.001f);
    const auto fmPulseLength = (std::int32_t) (rate * 0.006f);
    const auto filterTime = rate * 0.0001f;
    const auto pulseDecayTime = rate * 0.0002f;
    const auto retriggerDecayTime = rate * 0.05f;
    const auto leak = (tone + 0.25f) * 0.08f;

    if (shapesAreStale)
        updateShapes();

    if (triggerNow || triggerPending)
    {
        triggerPending = false;
        pulseCounter = pulseLength;
        fmPulseCounter = fmPulseLength;
        // Latched here, so a later accent change leaves the running pulse alone. Accent 0.1 gives
        // 3.7.
        pulseHeight = 3.0f + 7.0f * accent;
        resonatorLow = 0.0f;
    }

    if (pulseCounter > 0)
    {
        --pulseCounter;
        // The pulse's last sample is already 1 lower, and the decay starts from there: 3.7, then
        // 2.7, then a fall with a 0.2 ms time constant.
        pulse = pulseCounter > 0 ? pulseHeight : pulseHeight - 1.0f;
    }
    else
    {
        pulse *= 1.0f - 1.0f / pulseDecayTime;
    }

    const auto p = sustain ? 0.0f : pulse;
    pulseLowPass += (p - pulseLowPass) / filterTime;
    const auto d = diode ((p - pulseLowPass) + 0.044f * p);

    float m;

    if (fmPulseCounter > 0)
    {
        --fmPulseCounter;
        m = 1.0f;
        // Stays 0 until the FM pulse's last sample, about 6 ms after the hit, then jumps to -0.8
        // and fades over 50 ms. It is subtracted from the excitation, so it pushes the resonator
        // upwards.
        retriggerPulse = fmPulseCounter > 0 ? 0.0f : -0.8f;
    }
    else
    {
        retriggerPulse *= 1.0f - 1.0f / retriggerDecayTime;
        m = 0.0f;
    }

    if (sustain)
        m = 0.0f;

    fmPulseLowPass += (m - fmPulseLowPass) / filterTime;

    const auto punch = 0.7f + diode (10.0f * resonatorLow - 1.0f);
    auto f = frequency * (1.0f + fmPulseLowPass * 1.7f * attackFmAmount + punch * 0.08f * selfFmAmount);
    // Strong self FM can drive f below zero. The comparison turns that, and a NaN, into 0; the 0.4
    // cap also lets the sustain phase wrap with one subtraction.
    f = f > 0.0f ? juce::jmin (f, 0.4f) : 0.0f;

    float body;

    if (sustain)
    {
        sustainPhase += f;

        if (sustainPhase >= 1.0f)
            sustainPhase -= 1.0f;

        const auto level = decay * accent;
        const auto angle = juce::MathConstants<double>::twoPi * (double) sustainPhase;
        body = (float) std::sin (angle) * level;
        // The cosine stands in for the resonator's low output, a quarter cycle from the body, so
        // self FM keeps working in sustain.
        resonatorLow = (float) std::cos (angle) * level;
    }
    else
    {
        // The excitation is scaled by the untouched pitch, taken as at least
        // 20 Hz (the voice's floor).
        resonator.setFrequency (rate * f);
        // Uses the modulated f, so the resonance rises and falls with the pitch sweep.
        resonator.setResonance (q * 1500.0f * 0.4f * (f * anchorScale));
        resonator.processSample ((d - 0.2f * retriggerPulse) * excitationScale);
        body = resonator.getBand();
        resonatorLow = resonator.getLow();
    }

    toneLowPass += (leak * d + body - toneLowPass) * toneCoefficient;
    return toneLowPass;
}

void AnalogKickModel::process (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = processSample (false);
}
