#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/SyntheticKickModel.h"

#include <vector>

/** The synthetic bass drum (factory key "DaisySPSynthKick"): the
    SyntheticKickModel with a smoothed volume and the base's declick, which
    fades a sounding kick out over 1 ms before the next hit and each hit in
    over 1.25 ms.

    Owned by a track; rendered on the audio thread (see DrumVoice). A hit
    reaches the model at the start of the next render call. The sound dies away
    inside the model, but once hit the voice renders until reset, so that every
    later hit takes the fade-out path and finds the model as it has run on (its
    hidden transient path, a sustain switched on). A non-finite model
    sample is replaced by silence and the model restarted.
*/
class DaisySPSynthKickVoice : public DrumVoice
{
public:
    DaisySPSynthKickVoice();
    ~DaisySPSynthKickVoice() override;

    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String getName() const override          { return "DSP Synth Kick"; }
    juce::String getDescription() const override   { return "DaisySP synthetic kick with tone, dirtiness and FM envelope shaping."; }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override    { model.setSeed (seed); }

protected:
    void reset() noexcept override;
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // In the order the render steps them; the volume is no model setting.
    enum Setting { decaySetting, freqSetting, toneSetting, dirtinessSetting, fmAmountSetting, fmDecaySetting,
                   accentSetting, volumeSetting, numSettings };

    void applySetting (int setting, float value) noexcept;
    void restartModel() noexcept;

    SyntheticKickModel model;
    bool pendingTrigger = false;
    bool sustain = false;
    percussion::ModelSettings<numSettings> settings;

    JUCE_DECLARE_NON_COPYABLE (DaisySPSynthKickVoice)
};
