#pragma once

#include "DspGuards.h"
#include "LinearDelayLine.h"
#include "ParameterSmoother.h"
#include "StateVariableFilter.h"
#include "effects/StateVariableStage.h"
#include "VibratoProcessor.h"

/** A feedback delay whose output passes through a VibratoProcessor, a tanh
    saturation and a state-variable band-pass before it is fed back; the "Aux
    Bus" of the modal hi-hat voices.

    Delay time, feedback and cutoff glide to new setpoints over 50 ms. Because
    the tanh limits the loop to -1..1 before the band-pass, the output stays
    bounded whatever the feedback gain. Held by value; used only by the thread
    that renders its owner, which prepares it before the first sample.
*/
class AuxFeedbackDelay
{
public:
    AuxFeedbackDelay() = default;

    //==============================================================================
    /** Sizes the delay line (maximum delay in samples), tunes the band-pass and
        the vibrato from the stored setpoints, and seats the ramps on them. */
    void prepare (const juce::dsp::ProcessSpec& spec, std::size_t maximumDelaySamples);

    /** Clears the delay line, the filter and the vibrato; the ramps stay. */
    void reset() noexcept;

    /** reset(), and the glides at their setpoints and the wander from its
        seed: as if nothing had played through it before. */
    void restart() noexcept;

    /** The glides of delay time, feedback and cutoff at their setpoints now. */
    void seatGlides() noexcept;

    //==============================================================================
    void setDelayTime (float samples) noexcept;
    void setFeedback (float gain) noexcept;
    void setCutoff (float hz) noexcept;
    void setResonance (float resonance) noexcept;
    void setModulationRate (float hz) noexcept;
    void setModulationDepth (float ms) noexcept;

    /** Makes the vibrato's modulation reproducible. */
    void setSeed (std::uint32_t seed) noexcept        { vibrato.setSeed (seed); }

    //==============================================================================
    float processSample (float x) noexcept;
    void process (float* samples, int numSamples) noexcept;

    static constexpr int runLength = 32;

    /** The first half of a run of numSamples (1..runLength): the ramps, and
        while every delay read lies before the run, the reads, the vibrato and
        the saturation. processStaged() then takes the run's inputs in order,
        one call per sample; in between, the caller may run other work side by
        side with the feedback loop, and the result matches process(). */
    void stageRun (int numSamples) noexcept;

    /** The staged run's sample i (0, 1, ...) with input x: the feedback write
        and the band-pass. */
    float processStaged (int i, float x) noexcept
    {
        if (! stagedReadsAhead)
            return processStep (x, readDelays[i], gains[i], cutoffs[i]);

        retune (cutoffs[i]);
        const auto fed = dsp_guards::finiteInput (x) + gains[i] * lastOutput;
        delayLine.pushSample (dsp_guards::finiteInput (fed));
        lastOutput = filterBand (saturated[i]);
        return lastOutput;
    }

private:
    float readDelayFor (float delay) const noexcept;
    void retune (float currentCutoff) noexcept;
    float processStep (float x, float readDelay, float gain, float currentCutoff) noexcept;

    float filterBand (float x) noexcept   { return StateVariableStage::step (bandTuning, bandState, x).band; }

    LinearDelayLine delayLine;
    // It designs the band-pass, whose state lives in bandState.
    StateVariableFilter filter;
    StateVariableStage::Tuning bandTuning;
    StateVariableStage::State bandState;
    VibratoProcessor vibrato;
    float lastOutput = 0.0f;
    float sampleRate = 44100.0f;
    std::size_t maxDelaySamples = 19200;
    float delayTime = 441.0f;
    float feedback = 0.5f;
    float cutoff = 2000.0f;
    float resonance = 0.707f;
    float modulationRate = 3.0f;
    float modulationDepth = 0.3f;
    ParameterSmoother delayRamp, feedbackRamp, cutoffRamp;
    float lastCutoff = 0.0f;
    float readDelays[runLength] {}, gains[runLength] {}, cutoffs[runLength] {}, saturated[runLength] {};
    bool stagedReadsAhead = false;
};
