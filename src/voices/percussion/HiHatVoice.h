#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/MetallicSquareNoise.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/PseudoRandom.h"
#include "effects/StateVariableStage.h"
#include "voices/dsp/StateVariableFilter.h"

#include <vector>

/** The analog-style hi-hat (factory key "HiHatVoice"): six detuned squares
    summed into metallic noise, band-passed, blended with clocked noise, shaped
    by an exponential envelope and high-passed.

    The sound model runs at a fixed 48000 Hz and is resampled to the host rate
    by four-point interpolation, so the hat sounds the same at every rate. Owned by
    a track; rendered on the audio thread (see DrumVoice). Once hit, the voice
    renders the model until reset, also when it has died away: its squares,
    noise clock and resampling run on freely into the next hit.
*/
class HiHatVoice : public DrumVoice
{
public:
    static constexpr double modelRate = 48000.0;

    HiHatVoice();
    ~HiHatVoice() override;

    /** A new list of the voice's 5 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Analog Hi-Hats"; }
    juce::String getDescription() const override
    {
        return "Analog-modelled hi-hat with controls for decay, frequency, tone, and noise blend.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override    { model.random.setSeed (seed); }

    /** Model samples made per output sample: 48000 / the host rate. */
    float getResamplingRatio() const noexcept                   { return ratio; }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    /** The hat circuit at 48000 Hz. Its settings are the mapped values; who
        moves frequency, tone, decay or noisiness marks the coefficients stale. */
    struct AnalogHiHatModel
    {
        void reset() noexcept;
        float processSample() noexcept;
        void updateCoefficients() noexcept;

        float accent = 0.8f, frequency = 0.0625f, tone = 0.5f, decay = -0.86f, noisiness = 0.64f;
        bool sustain = false, trigger = false;
        float envelope = 0.0f, noiseClock = 0.0f, noiseSample = 0.0f, sustainGain = 0.0f;
        MetallicSquareNoise metal;
        // They design the filters, whose states live beside them.
        StateVariableFilter bandPass, highPass;
        StateVariableStage::Tuning bandPassTuning, highPassTuning;
        StateVariableStage::State bandPassState, highPassState;
        PseudoRandom random;

        // From updateCoefficients().
        bool coefficientsAreStale = true;
        float envelopeFall = 1.0f, cutFall = 1.0f, clockStep = 0.0f;
    };

    enum Smoothed { decayValue, pitchValue, toneValue, noisinessValue, numSmoothed };

    void applyToModel (int which, float value) noexcept;

    AnalogHiHatModel model;
    float ratio = 1.0f;
    float resamplePhase = 0.0f;
    float history[4] {};   // the model's last four samples, oldest first
    bool startPending = false;

    float volume = 0.56f;
    float delivered[numSmoothed] { 0.8f, 3000.0f, 0.95f, 0.8f };
    float accent = 0.8f, sustain = 0.0f;

    ParameterSmoother volumeSmoother;
    ParameterSmoother smoothers[numSmoothed];
    float lastApplied[numSmoothed] { 0.8f, 3000.0f, 0.95f, 0.8f };
    int volumePosition = 0;
    int positions[numSmoothed] { 1, 2, 3, 4 };
    percussion::ValueRange ranges[numSmoothed], volumeRange[1];

    JUCE_DECLARE_NON_COPYABLE (HiHatVoice)
};
