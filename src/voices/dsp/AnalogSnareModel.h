#pragma once

#include "PseudoRandom.h"
#include "StateVariableFilter.h"

#include <cstdint>

/** A model of an analog snare-drum circuit, one output sample per call.

    The trigger pulse excites five resonant modes at fixed frequency ratios
    (1, 2, 3.18, 4.16, 5.62), mixed by the tone control and soft-clipped;
    half-wave noise through a band-pass, shaped by its own envelope, is the
    snappy part. In sustain mode the modes become steady sines at accent x decay.

    Held by value by its voice; used only by the voice's render thread. The
    six filters are retuned (six sines, twelve powers) on the first sample after
    a setting moved, not on every sample, and run side by side as lanes of one
    state-variable pass, step for step as StateVariableFilter runs each alone.
    The noise comes from a generator owned by the model: setSeed() makes a
    render reproducible.
*/
class AnalogSnareModel
{
public:
    static constexpr int numModes = 5;

    AnalogSnareModel() = default;

    //==============================================================================
    /** Defaults for the prepared rate: 200 Hz, tone setting 0.5, accent 0.6,
        snappy 0.7, decay 0.3, silent. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Silences the model (pulse, envelopes, filters, phases); settings stay. */
    void reset() noexcept;

    //==============================================================================
    void trigger() noexcept                        { triggerPending = true; }
    void setSustain (bool shouldSustain) noexcept  { sustain = shouldSustain; }
    void setAccent (float x) noexcept;
    void setSnappy (float x) noexcept;
    void setFrequency (float hz) noexcept;
    void setTone (float x) noexcept;

    /** x when above 0, else 0; at most 10. */
    void setDecay (float x) noexcept;

    void setSeed (std::uint32_t seed) noexcept     { random.setSeed (seed); }

    //==============================================================================
    float processSample (bool triggerNow) noexcept;
    void process (float* output, int numSamples) noexcept;

private:
    void updateCoefficients() noexcept;
    void runFilters() noexcept;

    // The five modes, then the noise band-pass, then idle lanes that round the
    // count up to whole vectors.
    static constexpr int noiseLane = numModes;
    static constexpr int numLanes = 8;

    /** The filters' band-pass states and settings, one lane a filter. */
    struct FilterLanes
    {
        alignas (16) float input[numLanes] {};
        alignas (16) float low[numLanes] {};
        alignas (16) float band[numLanes] {};
        alignas (16) float bandOutput[numLanes] {};
        alignas (16) float coefficient[numLanes] {};
        alignas (16) float damping[numLanes] {};
        alignas (16) float drive[numLanes] {};
        alignas (16) float bandLimit[numLanes] {};
    };

    float sampleRate = 44100.0f;
    float anchorScale = 1.0f;   // the rate over 48 kHz, above it (else 1)
    float noiseGain = 1.0f;
    std::int32_t pulseLength = 44;      // 1 ms
    float pulseDecay = 1.0f - 1.0f / 4.41f; // per sample, a time constant of 0.1 ms
    float frequency = 200.0f / 44100.0f;
    float tone = 1.0f;
    float accent = 0.6f;
    float snappy = 0.7f;
    float decay = 0.3f;
    bool sustain = false;
    bool triggerPending = false;
    std::int32_t pulseCounter = 0;
    float pulse = 0.0f;
    float pulseHeight = 0.0f;
    float pulseFollower = 0.0f;
    float noiseEnvelope = 0.0f;
    // Tuned here, run in the lanes.
    StateVariableFilter modeResonators[numModes];
    StateVariableFilter noiseFilter;
    FilterLanes lanes;
    float modePhases[numModes] {};
    float modeFrequencies[numModes] {};
    float gains[numModes] {};
    float noiseDecay = 1.0f, leak = 0.0f, snappyMix = 0.0f;
    bool coefficientsDirty = true;
    PseudoRandom random;
};
