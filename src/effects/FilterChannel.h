#pragma once

#include "StateVariableStage.h"
#include "voices/dsp/AnchorRate.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/CombFilter.h"

#include <limits>
#include <type_traits>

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
    static void processPair (FilterChannel& left, FilterChannel& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
    {
        // An envelope that sweeps by nothing leaves the cutoff where the
        // settings put it for the whole run; it still steps, for later runs.
        if (left.envelopeAmount == 0.0f && numSamples > 0)
        {
            tunePair (left, right, left.limitCutoff (left.cutoff));
            processPairWhileMoving (left, right, leftSamples, rightSamples, numSamples, HeldTuning {});
            return;
        }

        processPairWhileMoving (left, right, leftSamples, rightSamples, numSamples, [] () noexcept { return true; });
    }

    /** processPair() while the owner moves the settings: moveSettings() runs
        before each sample, sets both channels' cutoff, resonance, drive and
        envelope amount, and answers whether they may still move. The run
        stops after the first sample at which they may not; returns the number
        of samples done. A HeldTuning {} in place of moveSettings runs the
        filters as they are tuned, stepping nothing. */
    template <typename MoveSettings>
    static int processPairWhileMoving (FilterChannel& left, FilterChannel& right, float* leftSamples, float* rightSamples,
                                       int numSamples, MoveSettings&& moveSettings) noexcept
    {
        jassert (left.mode != combMode && right.mode != combMode);
        using Outputs = StateVariableStage::Outputs<StateVariableStage::Lanes>;

        const auto runWith = [&] (auto output) noexcept
        {
            return runPair (left, right, leftSamples, rightSamples, numSamples, moveSettings, output);
        };

        // The channels share their mode, so one output serves the whole run.
        if (left.mode == right.mode)
        {
            switch (left.mode)
            {
                case 1:  return runWith ([] (const Outputs& o) noexcept { return o.high; });
                case 2:  return runWith ([] (const Outputs& o) noexcept { return o.band; });
                case 3:  return runWith ([] (const Outputs& o) noexcept { return o.notch; });
                default: return runWith ([] (const Outputs& o) noexcept { return o.low; });
            }
        }

        return runWith ([&] (const Outputs& o) noexcept
        {
            return StereoLanes::of (StereoLanes::left (left.outputFor (o)), StereoLanes::right (right.outputFor (o)));
        });
    }

    /** The cutoff a target frequency is limited to in the channel's mode. */
    float limitCutoff (float target) const noexcept
    {
        // NaN fails every comparison below and lands on the floor.
        if (! (target >= 20.0f))
            return mode == combMode ? 40.0f : 20.0f;

        const auto limited = juce::jmin (anchor_rate::highestCutoff (sampleRate), target);
        return mode == combMode ? juce::jlimit (40.0f, 8000.0f, limited) : limited;
    }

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

    /** What processPairWhileMoving() takes for a run at the tuning it has,
        whose envelope steps but sweeps nothing. */
    struct HeldTuning {};

    /** The loop of processPairWhileMoving(); output() picks each lane's output.
        The settings and the tuning of the next sample do not wait for the
        filters' recursion, so the two overlap. */
    template <typename MoveSettings, typename Output>
    static int runPair (FilterChannel& left, FilterChannel& right, float* leftSamples, float* rightSamples,
                        int numSamples, MoveSettings& moveSettings, Output output) noexcept
    {
        constexpr auto held = std::is_same_v<std::decay_t<MoveSettings>, HeldTuning>;
        auto run = StateVariableStage::pair (left.svfTuning, right.svfTuning, left.svfState, right.svfState);
        int i = 0;

        if constexpr (held)
        {
            // The steps nextFrequency() would take, for the runs after this
            // one; the filters do not hear them, so they go first, in a loop
            // of their own, which ends where a step would find the envelope resting.
            for (int k = 0; k < numSamples && ! left.isEnvelopeResting(); ++k)
                left.stepEnvelopeOnce();
        }

        while (i < numSamples)
        {
            auto moving = true;

            if constexpr (! held)
            {
                moving = moveSettings();

                if (tunePair (left, right, left.nextFrequency()))
                    StateVariableStage::retune (run, left.svfTuning, right.svfTuning);
            }

            const auto y = output (run.process (StereoLanes::of (leftSamples[i], rightSamples[i])));
            leftSamples[i] = StereoLanes::left (y);
            rightSamples[i] = StereoLanes::right (y);
            ++i;

            if (! moving)
                break;
        }

        left.svfState = StateVariableStage::leftStateOf (run);
        right.svfState = StateVariableStage::rightStateOf (run);
        return i;
    }

    bool isEnvelopeResting() const noexcept   { return envelopeAtRest && ! envelope.isActive(); }

    /** One step of the envelope as nextFrequency() takes it; its output. */
    float stepEnvelopeOnce() noexcept
    {
        // Once a step has left the envelope idle its output stays at 0, and further
        // steps change nothing it will use, until a trigger wakes it.
        const auto e = isEnvelopeResting() ? 0.0f : envelope.processSample();
        envelopeAtRest = envelope.getSegment() == AttackDecayEnvelope::Segment::idle;
        return e;
    }

    /** tuneAt() of both channels; whether either changed. The right channel
        takes the left one's tuning when its settings are the same, which is
        what designing it again would give. */
    static bool tunePair (FilterChannel& left, FilterChannel& right, float frequency) noexcept;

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
    bool designBorrowed = false;   // svfTuning came from the other channel, svf is not designed for it
    bool envelopeAtRest = false;   // the envelope's last step left it idle at 0

    // What the state-variable filter was last set to; NaN never matches.
    float tunedFrequency = std::numeric_limits<float>::quiet_NaN();
    float tunedResonance = std::numeric_limits<float>::quiet_NaN();
    float tunedDrive = std::numeric_limits<float>::quiet_NaN();
};
