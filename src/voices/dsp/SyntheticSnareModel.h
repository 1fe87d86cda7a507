#pragma once

#include "AnchorRollOff.h"
#include "PseudoRandom.h"
#include "StateVariableFilter.h"
#include "effects/StateVariableStage.h"

#include <cstdint>

/** A digital snare drum, one output sample per call.

    Two saturated-triangle partials (the second at 1.47 times the first) with a
    pitch-FM envelope and, at low pitches, phase reflection, plus white noise
    through a resonant low-pass and a high-pass; snappy balances the two parts.
    Sustain mode pins both envelopes to accent x decay.

    Held by value by its voice; used only by the voice's render thread. The
    decays, levels and filter tunings follow from the settings and are worked
    out again only after a setting moves. Noise
    comes from a generator owned by the model: setSeed() makes a render
    reproducible.
*/
class SyntheticSnareModel
{
public:
    SyntheticSnareModel() = default;

    //==============================================================================
    /** Defaults for the prepared rate: 200 Hz, accent 0.6, FM setting 0.1, decay
        0.3, snappy 0.7, silent. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Silences the model (envelopes, phases, filters); settings stay. */
    void reset() noexcept;

    //==============================================================================
    void trigger() noexcept                        { triggerPending = true; }
    void setSustain (bool shouldSustain) noexcept  { sustain = shouldSustain; }
    void setAccent (float x) noexcept;
    void setSnappy (float x) noexcept;
    void setFmAmount (float x) noexcept;

    /** x when above 0, else 0; at most 10. */
    void setDecay (float x) noexcept;
    void setFrequency (float hz) noexcept;
    void setSeed (std::uint32_t seed) noexcept     { random.setSeed (seed); }

    //==============================================================================
    float processSample (bool triggerNow) noexcept;

    /** The samples processSample (false) gives, a run at a time: the three
        filters' recurrences, which set the pace, then advance side by side. */
    void process (float* output, int numSamples) noexcept;

private:
    static constexpr int runLength = 32;

    /** What one sample feeds the filters and the output. */
    struct Sources
    {
        float drumInput, noise, snareGain;
    };

    void updateCoefficients() noexcept;
    Sources nextSources (bool triggerNow) noexcept;
    float mix (float drum, float snareGain, float snare) const noexcept;
    void processRun (float* output, int numSamples) noexcept;

    float sampleRate = 44100.0f;
    float anchorScale = 1.0f;   // the rate over 48 kHz, above it (else 1)
    float noiseGain = 1.0f;                    // the noise is band-passed: its level per hertz follows the rate
    bool triggerPending = false;
    bool sustain = false;
    bool alternate = true;
    float accent = 0.6f;
    float frequency = 200.0f / 44100.0f;
    float fmAmount = 0.01f;
    float decay = 0.3f;
    float snappy = 0.7f;
    float phaseA = 0.0f;
    float phaseB = 0.0f;
    float drumAmplitude = 0.0f;
    float snareAmplitude = 0.0f;
    float fmEnvelope = 0.0f;
    std::int32_t holdCounter = 0;

    // From updateCoefficients(), stale after any setting moves.
    bool coefficientsAreStale = true;
    float drumDecay = 0.0f, snareDecay = 0.0f, fmDecay = 0.0f;
    float drumLevel = 0.0f, snareLevel = 0.0f, reflection = 0.0f;

    // They design the filters, whose states live beside them.
    void retuneFilters() noexcept;
    void fitRollOff() noexcept;
    StateVariableFilter drumLowPass;
    StateVariableFilter snareHighPass;
    StateVariableFilter snareLowPass;
    StateVariableStage::Tuning drumLowTuning, snareHighTuning, snareLowTuning;
    StateVariableStage::State drumLowState, snareHighState, snareLowState;
    AnchorRollOff rollOff;   // the level of the noise's peak as at 48 kHz
    struct FittedTo
    {
        float lowCutoff = -1.0f, highCutoff = -1.0f, resonance = -1.0f;
    } fitted;   // the filters the roll-off was fitted to
    PseudoRandom random;
};
