#pragma once

#include "parameters/catalogue/AmplifierParameterDefinitionsClass.h"
#include "BaseProcessorStereo.h"
#include "BiquadSection.h"

/** The volume stage of a sequencer track: a triggered attack-hold-decay
    envelope with curve, depth and base level, a smoothed gain, a balance pan,
    and shelves at 200 Hz and 4 kHz. Retriggers of a sounding envelope fade it
    out over 1 ms and back in over 1.25 ms, so a new hit never clicks.

    Owned by its track (the master track has none). triggerEnvelope() and
    process() run on the rendering thread; the rest follows the framework.
    The block's gains are computed into fixed arrays of the engine's largest
    sub-block, so process() handles a block of any length in slices.
*/
class AmplifierProcessor : public BaseProcessorStereo<AmplifierParameterDefinitionsClass>
{
public:
    enum class AmpEnvelopeStage { Idle = 0, Attack = 1, Hold = 2, Decay = 3 };

    AmplifierProcessor();

    //==============================================================================
    void everyNSamplesCallback() noexcept override {}
    void reset() noexcept override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void setSampleRate (double rate) override;
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override;

    /** Audio thread. The next process() restarts the envelope at its first sample. */
    void triggerEnvelope() noexcept   { triggerRequested = true; }

    //==============================================================================
    AmpEnvelopeStage getEnvelopeStage() const noexcept   { return envelopeStage; }
    float getDeclickGain() const noexcept                { return declickGain; }

private:
    static constexpr int maxSlice = 256;

    void prepare (float rate);
    void updateShelfFilters() noexcept;
    float nextEnvelopeSample() noexcept;
    float stageLength (float milliseconds) const noexcept   { return 0.001f * milliseconds * envelopeSampleRate; }
    float shape (float x) const noexcept;
    void processSlice (float* left, float* right, int numSamples, const std::array<float, 10>& values) noexcept;

    ParameterRamp gainRamp, panRamp, lowShelfRamp, highShelfRamp;
    BiquadSection lowShelfLeft, lowShelfRight, highShelfLeft, highShelfRight;
    float lowShelfGainDb = 0.0f, highShelfGainDb = 0.0f;
    float appliedLowShelfDb = 0.0f, appliedHighShelfDb = 0.0f;
    float envelopeSampleRate = 48000.0f;
    float envelopeValue = 0.0f;
    AmpEnvelopeStage envelopeStage = AmpEnvelopeStage::Idle;
    std::uint32_t stageSamples = 0;
    float declickGain = 1.0f;
    float fadeInIncrement = 0.0f, fadeOutIncrement = 0.0f;
    bool fadingIn = false, fadingOut = false, retriggerPending = false;
    float attackMs = 2.0f, holdMs = 1.0f, decayMs = 420.0f;
    float curve = 0.0f;
    float shelfSampleRate = 44100.0f;
    float gain = 1.0f, pan = 0.0f;
    float attackInput = 2.0f, holdInput = 1.0f, decayInput = 420.0f, curveInput = 0.0f;
    bool triggerRequested = false;
    std::array<std::size_t, 10> parameterPositions {};
    bool positionsResolved = false;

    std::array<float, maxSlice> envelopeGain {}, leftPan {}, rightPan {};
};
