#pragma once

#include "PercussionCommon.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AnalogSnareModel.h"
#include "voices/dsp/AttackDecayEnvelope.h"

#include <vector>

/** The analog-modelled snare (factory key "DaisySPSnare"): the
    AnalogSnareModel under an attack/decay envelope with its own decay time,
    and a smoothed volume.

    Owned by a track; rendered on the audio thread (see DrumVoice). A hit
    reaches the model at the start of the next render call; smoothed settings
    reach it only when they move past their thresholds. The envelope cuts the
    sound off after amp_decay seconds, but the body rings on for seconds into
    the next hit, so once hit the voice renders until reset.
    Every non-finite model sample is replaced by silence and the model is
    started afresh with the current settings, so a fault cannot persist.
*/
class DaisySPSnareVoice : public DrumVoice
{
public:
    DaisySPSnareVoice();
    ~DaisySPSnareVoice() override;

    /** A new list of the voice's 6 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String getName() const override          { return "Analog Snare"; }
    juce::String getDescription() const override   { return "Analog-modelled snare with frequency, tone, snappy and accent controls."; }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override    { model.setSeed (seed); }

protected:
    void reset() noexcept override;
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // In the order the render steps them; the volume is no model setting.
    enum Setting { decaySetting, ampDecaySetting, freqSetting, toneSetting, snappySetting, volumeSetting, numSettings };

    void applySetting (int setting, float value) noexcept;
    void restartModel() noexcept;

    AnalogSnareModel model;
    AttackDecayEnvelope envelope;
    bool pendingTrigger = false;
    float accent = 0.5f;
    bool accentDelivered = false;
    percussion::ModelSettings<numSettings> settings;

    JUCE_DECLARE_NON_COPYABLE (DaisySPSnareVoice)
};
