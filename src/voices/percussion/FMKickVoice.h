#pragma once

#include "voices/DrumVoice.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/ParameterSmoother.h"

#include <vector>

/** The two-operator FM kick (factory key "FMKick").

    A sine modulator moves the frequency of a sine-of-a-sine carrier whose
    pitch is raised at the hit by a fast-falling pitch envelope; an FM envelope
    adds modulation depth at the hit. The carrier passes a fixed 8 kHz one-pole
    plus biquad low-pass and a linear attack/decay amplitude envelope. Mono,
    written to both channels; the voice goes inactive when the amplitude
    envelope ends.

    Threads as DrumVoice: render, trigger and reset on the audio thread;
    prepare and setParameter on the message thread while the voice is not
    rendering. Raw values reaching parameterChanged are bounded where used, and
    a sample that is not finite is replaced by 0 and clears the filter state.
*/
class FMKickVoice : public DrumVoice
{
public:
    FMKickVoice();
    ~FMKickVoice() override = default;

    /** A new list of the voice's 9 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override            { return "FM Kick"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;

    //==============================================================================
    /** The ninth-order Taylor sine for a phase in [0, 2 pi); 0 for a non-finite phase. */
    static float fastSinePositive (float x) noexcept;

    /** The same polynomial after reducing any phase to [-pi, pi). */
    static float fastSineWrapped (float x) noexcept;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    /** The per-sample factor of an envelope falling 60 dB over its decay,
        worked out again only when the decay or the rate changes. */
    struct DecayFactor
    {
        float get (float decayMs, float rate) noexcept;

        float decayMs = -1.0f, rate = 0.0f, factor = 1.0f;
    };

    void startHit() noexcept;
    void clearFilterState() noexcept;

    double carrierPhase = 0.0;
    double modulatorPhase = 0.0;
    float onePoleCoefficient = 0.0f;
    float onePoleState = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    AttackDecayEnvelope amplitudeEnvelope;
    float pitchEnvelope = 0.0f;
    float fmEnvelope = 0.0f;
    DecayFactor pitchDecayFactor, fmDecayFactor;

    float volume = 0.85f;
    float pitchA = 34.0f;
    float pitchB = 72.0f;
    float fmAmount = 0.13f;
    float amplitudeDecayMs = 409.6f;
    float pitchEnvelopeDepth = 0.6f;
    float pitchEnvelopeDecayMs = 764.0f;
    float fmEnvelopeDepth = 0.93f;
    float fmEnvelopeDecayMs = 255.0f;

    ParameterSmoother volumeSmoother, pitchASmoother, pitchBSmoother, fmAmountSmoother;
    int volumePosition = 7, pitchAPosition = 0, pitchBPosition = 1, fmAmountPosition = 2, pitchDepthPosition = 5;
};
