#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/FmOperatorPair.h"
#include "voices/dsp/ParameterSmoother.h"

#include <vector>

/** The two-operator FM voice with unison (factory key "DaisyFM"): up to eight
    FmOperatorPairs, detuned against each other and spread across the stereo
    field, under a decaying amplitude envelope, with a second envelope that
    raises the modulation index at the hit.

    Owned by a track; rendered on the audio thread (see DrumVoice). The only
    true-stereo percussion voice; a one-channel buffer gets the average of the
    two sides. Volume, index, depth and the unison settings follow their
    modulated values every sample through 5 ms ramps. A retrigger fades the
    sound out over 1 ms and starts once, however many triggers arrived during
    the fade. The voice goes idle when the amplitude envelope ends.
*/
class DaisyFMVoice : public DrumVoice
{
public:
    static constexpr int maxPairs = 8;

    DaisyFMVoice();
    ~DaisyFMVoice() override;

    /** A new list of the voice's 10 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "DaisyFM"; }
    juce::String getDescription() const override
    {
        return "2-operator FM synthesis for metallic sounds. Great for cymbals, bells, and gongs.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Smoothed { volumeValue, indexValue, depthValue, voicesValue, detuneValue, spreadValue, numSmoothed };

    void startHit() noexcept;
    void setPairFrequencies (float hz) noexcept;
    void setPairRatios (float newRatio) noexcept;

    static constexpr float centreGain = 0.70710677f;

    /** Where a unison pair sits: its detune factor and its left and right gains. */
    struct UnisonPlacement
    {
        float detune = 1.0f, gainLeft = centreGain, gainRight = centreGain;
    };

    FmOperatorPair pairs[maxPairs];
    AttackDecayEnvelope ampEnvelope, indexEnvelope;

    // The placements for the unison last rendered (voices, detune, spread).
    UnisonPlacement unison[maxPairs];
    int unisonVoices = -1;
    float unisonDetune = 0.0f, unisonSpread = 0.0f;

    float pitch = 440.0f, ratio = 2.0f, decay = 500.0f, indexEnvDecay = 200.0f;
    float smoothedDelivered[numSmoothed] { 0.75f, 1.0f, 0.5f, 1.0f, 0.0f, 0.26f };
    ParameterSmoother smoothers[numSmoothed];

    int pitchPosition = 1, ratioPosition = 2;
    int smoothedPositions[numSmoothed] { 0, 3, 5, 7, 8, 9 };
    percussion::ValueRange smoothedRanges[numSmoothed], otherRanges[4];

    JUCE_DECLARE_NON_COPYABLE (DaisyFMVoice)
};
