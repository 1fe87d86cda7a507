#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AnchorTickPhase.h"
#include "voices/dsp/AnchorTickSequence.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/ColouredNoise.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/PseudoRandom.h"

#include <vector>

/** The noise machine (factory key "ZibNoiseMachine"): white noise, pink
    noise and a square wave crossfaded by one tone control, under an
    attack/decay envelope, amplitude-modulated by a sine whose depth fades with
    a second envelope, and soft-clipped with tanh.

    Owned by a track; rendered on the audio thread (see DrumVoice). Its noise
    comes from two generators of its own, drawn at 48 kHz ticks
    whatever the rate. Once hit, the voice renders until
    reset, also when its envelope has ended: the square and the modulating sine
    run on freely into the next hit, their phases stepped at 48 kHz ticks too.
*/
class ZibNoiseMachineVoice : public DrumVoice
{
public:
    ZibNoiseMachineVoice();
    ~ZibNoiseMachineVoice() override;

    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void everyNSamplesCallback() noexcept override {}
    void prepare (double newSampleRate) override;
    void reset() noexcept override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String getName() const override          { return "Zib's Noise Machine"; }
    juce::String getDescription() const override
    {
        return "A versatile noise generator with crossfading between white, pink, and square waves, plus AM modulation.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Parameter { volumeValue, pitchValue, toneValue, attackValue, decayValue, amFreqValue, amDepthValue,
                     amEnvDecayValue, numParameters };

    void startHit() noexcept;
    static float increment (float hz) noexcept;

    // The phases step at 48 kHz ticks, by these steps per tick.
    AnchorTickPhase squarePhase, modulationPhase;
    float squareIncrement = 0.0f, modulationIncrement = 0.0f;
    AttackDecayEnvelope ampEnvelope, modulationEnvelope;
    float delivered[numParameters] { 0.7f, 455.0f, 0.7f, 1.0f, 80.0f, 117.0f, 1.35f, 345.0f };
    PseudoRandom whiteNoise;
    ColouredNoise pinkNoise;
    AnchorTickSequence whiteTicks, pinkTicks;
    ParameterSmoother volumeSmoother, toneSmoother, depthSmoother, pitchSmoother, amFreqSmoother;
    percussion::ValueRange ranges[numParameters];
    int positions[numParameters] {};

    JUCE_DECLARE_NON_COPYABLE (ZibNoiseMachineVoice)
};
