#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"

#include <vector>

/** The sine-based kick (factory key "ZibKick1Voice"): one oscillator that
    morphs from sine through triangle and saw to square, an exponential pitch
    envelope, a linear amplitude decay, optional grit harmonics, a one-pole
    output smoothing and an arctangent soft clipper.

    Owned by a track; rendered on the audio thread (see DrumVoice). The saw,
    square and triangle are band-limited with polyBLEP residuals. A hit of a
    sounding kick fades it out over 1 ms and restarts from phase 0; the first
    hit of a new or reset kick keeps the phase. Once hit, the kick counts as
    sounding until reset: when the amplitude envelope has reached 0 it rests
    (see DrumVoice::rest()), and every later hit takes the fade-out path.
*/
class ZibKick1Voice : public DrumVoice
{
public:
    ZibKick1Voice();
    ~ZibKick1Voice() override;

    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void everyNSamplesCallback() noexcept override {}
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Zib's Kick"; }
    juce::String getDescription() const override   { return "Sine-based kick with pitch envelope and optional grit harmonics."; }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Parameter { volumeValue, pitchValue, decayValue, depthValue, pitchDecayValue, gritValue, shapeValue, driveValue,
                     numParameters };
    enum Smoothed { volumeSmoothed, pitchSmoothed, depthSmoothed, gritSmoothed, shapeSmoothed, driveSmoothed, numSmoothed };

    void startEnvelopes() noexcept;

    float phase = 0.0f;
    float amplitude = 0.0f, amplitudeStep = 0.0f;
    float pitchEnvelope = 0.0f, pitchMultiplier = 0.9999f;
    // The output follower's step and the share of it the rate takes, for the grit and drive they were taken at.
    float followGrit = NAN, followDrive = NAN, followStep = 0.5f, loopShare = 1.0f;
    float delivered[numParameters] { 0.8f, 38.0f, 0.21f, 1.0f, 0.44f, 0.16f, 0.17f, 4.25f };
    float lastOutput = 0.0f;
    float lowPass = 0.0f, lowPassCoefficient = 0.0f;
    ParameterSmoother smoothers[numSmoothed];
    percussion::ValueRange ranges[numParameters];
    int positions[numParameters] { 0, 1, 2, 3, 4, 5, 6, 7 };

    JUCE_DECLARE_NON_COPYABLE (ZibKick1Voice)
};
