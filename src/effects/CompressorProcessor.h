#pragma once

#include "BaseProcessorStereo.h"
#include "SidechainSource.h"
#include "parameters/catalogue/CompressorParameterDefinitionsClass.h"

#include <atomic>

/** The stereo-linked feed-forward peak compressor of every track and of the
    master track: a high-passed detector (own input, or another track's
    previous block), a soft-knee gain computer with a limiter at ratio 101,
    attack and release on the gain reduction in dB, makeup, an asymmetric tanh
    "character" and a dry/wet mix.

    Owned by its track. process() runs on the rendering thread; the three
    meters are written once per block and may be read from any thread.
*/
class CompressorProcessor : public BaseProcessorStereo<CompressorParameterDefinitionsClass>
{
public:
    /** One-pole TPT low-pass with a selectable low (0) or high (1) output. */
    struct OnePoleFilter
    {
        float g = 0.0f, c = 0.0f, state = 0.0f;
        int outputMode = 0;
        // The recursion with the low-pass output folded in, state' = input * x + feedback * state,
        // so that a sample waits for one multiply and add rather than five operations.
        float lowFromInput = 0.0f, input = 0.0f, feedback = 0.0f;

        /** Derives the folded coefficients from g and c. */
        void design (float newG, float newC) noexcept
        {
            g = newG;
            c = newC;
            lowFromInput = g * c;
            input = g + (1.0f - g) * lowFromInput;
            feedback = (1.0f - g) * c;
        }

        /** The low-pass output of x with the state as it is, before step(). */
        float lowOf (float x) const noexcept   { return lowFromInput * x + c * state; }
        void step (float x) noexcept           { state = input * x + feedback * state; }

        /** Filters x and returns the selected output's magnitude; 0 for an unknown mode. */
        float processMagnitude (float x) noexcept
        {
            const auto lp = lowOf (x);
            step (x);

            if (outputMode == 1)  return std::abs (x - lp);
            if (outputMode == 0)  return std::abs (lp);
            return 0.0f;
        }
    };

    CompressorProcessor();

    //==============================================================================
    void reset() noexcept override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void setSampleRate (double rate) override;
    /** A keyed compressor rests only while its key is silent too: its gain
        follows the key even where its own input is silent, and the next hit
        must meet the gain it would have met. */
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override;
    void restFor (int) noexcept override {}

    /** Message thread, before the processor runs. Not owned; may be null. */
    void setSidechainSource (const SidechainSource* source) noexcept   { sequencer = source; }

    /** The static curve, in dB (always ≤ 0), at the working settings. */
    float computeGainReduction (float levelDb) const noexcept;
    static float gainReductionFor (float levelDb, float threshold, float slopeRatio, float knee) noexcept;
    static float saturate (float x, float amount) noexcept;

    /** Any thread; for tests: keeps every instance to four lanes where the processor has eight. */
    static void limitToFourLanes (bool shouldLimit) noexcept;

    //==============================================================================
    /** Any thread, lock-free: the meters of the last processed block. */
    float getGainReductionDb() const noexcept   { return gainReductionDb.load (std::memory_order_relaxed); }
    float getInputLevelDb() const noexcept      { return inputLevelDb.load (std::memory_order_relaxed); }
    float getOutputLevelDb() const noexcept     { return outputLevelDb.load (std::memory_order_relaxed); }

    int getSidechainSourceIndex() const noexcept   { return sidechainSource; }
    float getAttackCoefficient() const noexcept    { return attackCoefficient; }
    float getReleaseCoefficient() const noexcept   { return releaseCoefficient; }
    const OnePoleFilter& getSidechainFilter (int index) const noexcept   { return sidechainFilters[(size_t) (index & 1)]; }

private:
    void updateSidechainFilter() noexcept;
    /** The meters of a silent block: no reduction, no level. */
    void meterSilence() noexcept;
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;
    void processInEightLanes (juce::AudioBuffer<float>& buffer) noexcept;
    /** Whether every ramp rests at its value and the working settings are what they give. */
    bool holdsSettingsAt (const std::array<float, 10>& values) const noexcept;

    const SidechainSource* sequencer = nullptr;
    float envelopeDb = 0.0f;
    std::array<OnePoleFilter, 2> sidechainFilters {};
    float thresholdDb = -18.0f, ratio = 4.0f, attackMs = 1.0f, releaseMs = 100.0f, kneeDb = 6.0f;
    float makeupDb = 0.0f, mix = 1.0f, character = 0.0f, sidechainHpfHz = 20.0f;
    int sidechainSource = -1;
    ParameterRamp thresholdRamp, ratioRamp, attackRamp, releaseRamp, kneeRamp, makeupRamp, mixRamp, characterRamp, sidechainHpfRamp;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float appliedMakeupDb = std::numeric_limits<float>::quiet_NaN(), makeupGain = 1.0f;
    std::array<std::size_t, 10> parameterPositions {};
    std::atomic<float> gainReductionDb { 0.0f }, inputLevelDb { -100.0f }, outputLevelDb { -100.0f };
};
