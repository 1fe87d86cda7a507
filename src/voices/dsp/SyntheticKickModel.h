#pragma once

#include "PseudoRandom.h"
#include "SyntheticKickClick.h"
#include "SyntheticKickNoise.h"

#include <cstdint>

/** A digital bass drum, one output sample per call.

    A phase-accumulating oscillator runs through a waveshaper that morphs
    between a sine and a saturated triangle, with a dirtiness control that adds
    phase noise (fading out as the pitch rises). An FM envelope bends the pitch
    down after the attack; body and transient envelopes drive a transistor-like
    amplitude curve; the transient is a click and an attack noise; a tone
    low-pass closes the chain. Sustain mode holds a steady level of accent x
    decay.

    Held by value by its voice; used only by the voice's render thread. Noise
    comes from generators owned by the model: setSeed() makes a render
    reproducible.
*/
class SyntheticKickModel
{
public:
    SyntheticKickModel() = default;

    //==============================================================================
    /** Defaults for the prepared rate: 100 Hz, accent 0.2, tone 0.6, decay setting
        0.7, dirtiness 0.3, FM amount 0.6, FM decay setting 0.3, silent. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Silences the model (envelopes, followers, filters, phase); settings stay. */
    void reset() noexcept;

    //==============================================================================
    void trigger() noexcept                        { triggerPending = true; }
    void setSustain (bool shouldSustain) noexcept  { sustain = shouldSustain; }
    void setAccent (float x) noexcept;
    void setTone (float x) noexcept;
    void setDirtiness (float x) noexcept;
    void setFmEnvelopeAmount (float x) noexcept;
    void setDecay (float x) noexcept;
    void setFmEnvelopeDecay (float x) noexcept;
    void setFrequency (float hz) noexcept;
    void setSeed (std::uint32_t seed) noexcept;

    //==============================================================================
    float processSample (bool triggerNow) noexcept;
    void process (float* output, int numSamples) noexcept;

private:
    float sampleRate = 44100.0f;
    bool triggerPending = false;
    bool sustain = false;
    float accent = 0.2f;
    float frequency = 100.0f / 44100.0f;
    float tone = 0.6f;
    float decay = 0.49f;
    float dirtiness = 0.3f;
    float fmEnvelopeAmount = 0.6f;
    float fmEnvelopeDecay = 0.09f;
    float phase = 0.0f;
    float phaseNoise = 0.0f;
    float fmEnvelope = 0.0f;
    float fmEnvelopeLowPass = 0.0f;
    float bodyEnvelope = 0.0f;
    float bodyEnvelopeLowPass = 0.0f;
    float transientEnvelope = 0.0f;
    float transientEnvelopeLowPass = 0.0f;
    float toneLowPass = 0.0f;
    SyntheticKickClick click;
    SyntheticKickNoise attackNoise;
    std::int32_t bodyPulseCounter = 0;
    std::int32_t fmPulseCounter = 0;
    PseudoRandom random;

    // For the rate, from prepare() (the tone's when the tuning or tone moves).
    float anchorScale = 1.0f;   // the rate over 48 kHz, above it (else 1)
    float phaseNoiseStep = 0.002f, phaseNoiseSpread = 1.0f, envelopeStep = 0.1f;
    bool toneIsStale = true;
    float toneCoefficient = 0.0f;
};
