#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AnalogKickModel.h"
#include "voices/dsp/AttackDecayEnvelope.h"

#include <vector>

/** The analog-modelled bass drum (factory key "DaisySPAnalogKick"): the
    AnalogKickModel under an attack/decay envelope, a smoothed volume and a
    fixed output gain of 5.

    Owned by a track; rendered on the audio thread (see DrumVoice). A hit
    reaches the model at the start of the next render call. Smoothed settings
    reach the model only when they move past their thresholds. The envelope
    silences the output after the decay time, but the model rings on for
    seconds into the next hit, so once hit the voice renders until reset. A
    non-finite model sample is replaced by silence and the model is started
    afresh with the current settings.
*/
class DaisySPAnalogKickVoice : public DrumVoice
{
public:
    DaisySPAnalogKickVoice();
    ~DaisySPAnalogKickVoice() override;

    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String getName() const override          { return "Analog Perc"; }
    juce::String getDescription() const override   { return "Analog-modelled bass drum with tone, accent, sustain and FM options."; }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void reset() noexcept override;
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // In the order the render steps them; the volume is no model setting.
    enum Setting { decaySetting, freqSetting, toneSetting, accentSetting, attackFmSetting, selfFmSetting, volumeSetting,
                   numSettings };

    void applySetting (int setting, float value) noexcept;
    void restartModel() noexcept;

    AnalogKickModel model;
    AttackDecayEnvelope envelope;
    bool pendingTrigger = false;
    bool sustain = false;
    percussion::ModelSettings<numSettings> settings;

    JUCE_DECLARE_NON_COPYABLE (DaisySPAnalogKickVoice)
};
