#pragma once

#include "StateVariableStage.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/CombFilter.h"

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
    /** Clears the filters' memories; tuning and envelope stay. */
    void reset() noexcept;
    /** Applies cutoff, resonance and drive to the state-variable filter. */
    void updateFilter() noexcept;
    float processSample (float x) noexcept;

    /** Steps the envelope and returns the cutoff it sweeps to this sample. */
    float nextFrequency() noexcept;
    /** Filters one sample at a cutoff from nextFrequency(), without stepping the envelope. */
    float processAt (float x, float frequency) noexcept;

    /** processAt() of each channel at the cutoffs the left one's envelope
        sweeps to, the two state-variable filters side by side in the lanes of
        one register: the same numbers. Neither channel may be in comb mode. */
    static void processPair (FilterChannel& left, FilterChannel& right, float* leftSamples, float* rightSamples, int numSamples) noexcept;

    /** The cutoff a target frequency is limited to in the channel's mode. */
    float limitCutoff (float target) const noexcept;

    /** Whether processAt() of zeros at the frequency would give zeros and
        leave the channel as it is, but for filter memories below the level
        (which settleAtRest() clears). Never in comb mode, whose line is not
        watched. */
    bool isAtRest (float frequency, float level) const noexcept
    {
        return mode != combMode && frequency == tunedFrequency
            && juce::jlimit (0.0f, 1.0f, resonance) == tunedResonance && juce::jlimit (0.0f, 1.0f, drive) == tunedDrive
            && std::abs (svfState.low) < level && std::abs (svfState.band) < level;
    }

    void settleAtRest() noexcept   { svfState = {}; }

    // It designs the filter, whose state lives in svfState.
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
    /** Applies to the state-variable filter what changed for this sample; whether anything did. */
    bool tuneAt (float frequency) noexcept;

    template <typename T>
    T outputFor (const StateVariableStage::Outputs<T>& outputs) const noexcept
    {
        switch (mode)
        {
            case 1:  return outputs.high;
            case 2:  return outputs.band;
            case 3:  return outputs.notch;
            default: return outputs.low;
        }
    }

    StateVariableStage::Tuning svfTuning;
    StateVariableStage::State svfState;

    // What the state-variable filter was last set to; NaN never matches.
    float tunedFrequency = std::numeric_limits<float>::quiet_NaN();
    float tunedResonance = std::numeric_limits<float>::quiet_NaN();
    float tunedDrive = std::numeric_limits<float>::quiet_NaN();
};
