#pragma once

#include "StateVariableFilter.h"

#include <cstdint>

/** A model of an analog bass-drum circuit, one output sample per call.

    A short trigger pulse, shaped by a diode curve, excites a resonant
    band-pass (a StateVariableFilter at full resonance) whose pitch is pushed up
    by an attack FM pulse and by self-modulation from its own low-pass output;
    a tone low-pass and an exciter leak shape the result. In sustain mode the
    decaying body is replaced by a steady oscillation of level decay x accent.

    Held by value by its voice; used only by the voice's render thread. The
    voice sets the pending trigger at the start of a block and feeds changed
    settings per sample. Every call recomputes its parameter-dependent values
    and retunes the resonator (a sine and two powers), nothing is cached.
    The excitation is scaled by the pitch as if it were at least 20 Hz, so a
    model tuned to 0 Hz stays finite.
*/
class AnalogKickModel
{
public:
    AnalogKickModel() = default;

    //==============================================================================
    /** Defaults for the prepared rate: 50 Hz, accent 0.1, tone 0.1, decay setting
        0.3, attack FM setting 0.5, self FM setting 1, silent. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Silences the model (pulses, followers, resonator); settings stay. */
    void reset() noexcept;

    //==============================================================================
    void trigger() noexcept                  { triggerPending = true; }
    void setSustain (bool shouldSustain) noexcept { sustain = shouldSustain; }
    void setAccent (float x) noexcept;
    void setTone (float x) noexcept;
    void setFrequency (float hz) noexcept;

    /** (setting - 0.1) x 2.22, the setting limited to 0..2: the voice's range
        0.1..1 maps to 0..1.998. */
    void setDecay (float x) noexcept;
    void setAttackFmAmount (float x) noexcept;
    void setSelfFmAmount (float x) noexcept;

    //==============================================================================
    float processSample (bool triggerNow) noexcept;
    void process (float* output, int numSamples) noexcept;

private:
    void updateShapes() noexcept;

    float sampleRate = 44100.0f;
    float anchorScale = 1.0f;   // the rate over 48 kHz, above it (else 1)
    float accent = 0.1f;
    float frequency = 50.0f / 44100.0f;
    float tone = 0.1f;
    float decay = 0.444f;
    float attackFmAmount = 25.0f;
    float selfFmAmount = 50.0f;
    bool triggerPending = false;
    bool sustain = false;
    std::int32_t pulseCounter = 0;
    std::int32_t fmPulseCounter = 0;
    float pulse = 0.0f;
    float pulseHeight = 0.0f;
    float pulseLowPass = 0.0f;
    float fmPulseLowPass = 0.0f;
    float retriggerPulse = 0.0f;
    float resonatorLow = 0.0f;
    float toneLowPass = 0.0f;
    StateVariableFilter resonator;
    float sustainPhase = 0.0f;

    // From updateShapes(), stale after the tuning, tone or decay moves.
    bool shapesAreStale = true;
    float q = 1.0f, toneCoefficient = 0.0f, excitationScale = 0.0f;
};
