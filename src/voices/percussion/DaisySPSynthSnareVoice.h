#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/SyntheticSnareModel.h"

#include <vector>

/** The synthetic snare (factory key "DaisySPSynthSnare"): the
    SyntheticSnareModel with a smoothed volume.

    Owned by a track; rendered on the audio thread (see DrumVoice). Apart from
    the sustain switch, settings reach the model only from render, through
    their smoothers, and only when they move past their thresholds; after each
    prepare the first rendered sample hands the model all five. Once hit, the
    voice renders until reset, also when its output has died away: a mix
    moved by snappy can bring back a part of the model that still rings, and a
    sustain switched on sounds at once. A non-finite model sample is replaced
    by silence and the model restarted.
*/
class DaisySPSynthSnareVoice : public DrumVoice
{
public:
    DaisySPSynthSnareVoice();
    ~DaisySPSynthSnareVoice() override;

    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String getName() const override          { return "DSP Synthetic Snare"; }
    juce::String getDescription() const override
    {
        return "Synthetic snare with two modulated oscillators and filtered noise. Uses 909-inspired coupling and envelope shapes.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override    { model.setSeed (seed); }

protected:
    void reset() noexcept override;
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // In the order the render steps them; the volume is no model setting.
    enum Setting { freqSetting, fmAmountSetting, decaySetting, snappySetting, accentSetting, volumeSetting, numSettings };

    void applySetting (int setting, float value) noexcept;
    void restartModel() noexcept;

    SyntheticSnareModel model;
    bool pendingTrigger = false;
    bool sustain = false;
    percussion::ModelSettings<numSettings> settings;

    JUCE_DECLARE_NON_COPYABLE (DaisySPSynthSnareVoice)
};
