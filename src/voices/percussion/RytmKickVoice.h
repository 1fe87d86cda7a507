#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/PseudoRandom.h"
#include "voices/dsp/StateVariableFilter.h"

#include <vector>

/** The kick with pitch bend and age (factory key "RytmKick"): a sine bent
    upward at the hit and falling back exponentially, plus a fixed 100 Hz sine,
    under a linear decay, then an exponential saturation, a low-pass tone
    filter and the output level.

    Owned by a track; rendered on the audio thread (see DrumVoice). Volume,
    pitch, tone, bend and age follow their modulated values every sample
    through 5 ms ramps; the decay is read every sample unsmoothed. The voice
    ends itself when the envelope falls below 0.001, leaving the rest of the
    buffer as the sequencer handed it over (cleared).
*/
class RytmKickVoice : public DrumVoice
{
public:
    RytmKickVoice();
    ~RytmKickVoice() override;

    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "RM Kick"; }
    juce::String getDescription() const override
    {
        return "Analog RM inspired kick drum with pitch bend, FM, tone filtering, and analog distortion.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override    { random.setSeed (seed); }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Parameter { volumeValue, pitchValue, decayValue, toneValue, bendValue, bendDecayValue, ageValue, numParameters };

    float smoothed (ParameterSmoother& smoother, Parameter which, float target) noexcept;

    float mainPhase = 0.0f;
    float bendEnvelope = 0.0f, bendMultiplier = 0.0f;
    float envelope = 0.0f;
    float lowPhase = 0.0f, lowIncrement = 0.0f;
    float delivered[numParameters] { 1.0f, 43.0f, 0.38f, 1.0f, 0.73f, 0.03f, 0.0f };
    bool startPending = false;
    PseudoRandom random;
    StateVariableFilter toneFilter;
    float lastCutoff = std::numeric_limits<float>::quiet_NaN();
    ParameterSmoother volumeSmoother, pitchSmoother, toneSmoother, bendSmoother, ageSmoother;
    percussion::ValueRange ranges[numParameters];
    int positions[numParameters] {};

    JUCE_DECLARE_NON_COPYABLE (RytmKickVoice)
};
