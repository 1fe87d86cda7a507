#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/PseudoRandom.h"
#include "voices/dsp/RateMatchedNoise.h"

#include <vector>

/** The tonal snare (factory key "SnareVoice"): a sine body and white-noise
    wires under one linear decay.

    Owned by a track; rendered on the audio thread (see DrumVoice). The decay
    is taken at each hit, so a change reaches only later hits. The voice rests
    (DrumVoice::rest()) once the envelope has run down, so a silent snare costs
    one smoother step per sample.
*/
class SnareVoice : public DrumVoice
{
public:
    SnareVoice();
    ~SnareVoice() override;

    /** A new list of the voice's 4 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Basic Snare"; }
    juce::String getDescription() const override   { return "Synthetic tonal snare voice."; }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override    { noise.setSeed (seed); }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    void startHit() noexcept;

    enum Position { volumePosition, pitchPosition, snapPosition, numPositions };

    float volume = 0.7f, decay = 0.15f, pitch = 200.0f, snap = 0.7f;
    float phase = 0.0f;
    float envelopeLevel = 0.0f;
    float envelopeStep = 0.0f;
    ParameterSmoother volumeSmoother, pitchSmoother, snapSmoother;
    int positions[numPositions] { 0, 1, 3 };
    PseudoRandom noise;
    RateMatchedNoise noiseBand;
    percussion::ValueRange ranges[4];

    JUCE_DECLARE_NON_COPYABLE (SnareVoice)
};
