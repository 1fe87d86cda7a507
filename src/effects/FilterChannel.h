#pragma once

#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/CombFilter.h"
#include "voices/dsp/StateVariableFilter.h"

#include <limits>

/** One channel of the filter effect: a state-variable filter (low-, high-,
    band-pass, notch) or a feedback comb, with a per-trigger attack-decay
    envelope that sweeps the cutoff by up to seven octaves.

    Owned by value by FilterProcessorStereo; prepare() allocates the comb's
    line, processSample() runs on the rendering thread.
*/
class FilterChannel
{
public:
    static constexpr int combMode = 4;

    void prepare (float rate);
    /** Applies cutoff, resonance and drive to the state-variable filter. */
    void updateFilter() noexcept;
    float processSample (float x) noexcept;

    /** Steps the envelope and returns the cutoff it sweeps to this sample. */
    float nextFrequency() noexcept;
    /** Filters one sample at a cutoff from nextFrequency(), without stepping the envelope. */
    float processAt (float x, float frequency) noexcept;

    /** The cutoff a target frequency is limited to in the channel's mode. */
    float limitCutoff (float target) const noexcept;

    StateVariableFilter svf;
    CombFilter comb;
    AttackDecayEnvelope envelope;
    float sampleRate = 0.0f;
    float cutoff = 1000.0f;
    float resonance = 0.7f;
    float drive = 1.0f;
    float envelopeAmount = 0.0f;
    int mode = 0;

private:
    // What the state-variable filter was last set to; NaN never matches.
    float tunedFrequency = std::numeric_limits<float>::quiet_NaN();
    float tunedResonance = std::numeric_limits<float>::quiet_NaN();
    float tunedDrive = std::numeric_limits<float>::quiet_NaN();
};
