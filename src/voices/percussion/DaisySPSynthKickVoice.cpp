/*
 * Plays a kick whose shape over time comes from the model itself; render adds the smoothed volume
 * and the declick gain. Delivered parameters are applied at once, while render steps the smoothed
 * ones on each sample, and both go through applySetting. A trigger raises a flag that the sample
 * loop consumes, so a hit can start in the middle of a block. A lastApplied of NaN means the model
 * has not been given that setting yet, which restartModel respects when it rebuilds the model.
 */
#include "DaisySPSynthKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisySPSynthKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_daisysp_synthkick_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall kick drum level. Turn up for more presence in the mix." },
        { "voice_daisysp_synthkick_decay", "Decay", 0.01, 1.5, 0.69, 0.01, "s", "%.2f",
          "Decay time in seconds. Short for tight kicks, long for deep sustained booms." },
        { "voice_daisysp_synthkick_freq", "Frequency", 20, 200, 44, 1, "Hz", "%.2f",
          "Base frequency of the kick. Low for sub-bass, higher for punchy kicks." },
        { "voice_daisysp_synthkick_tone", "Tone", 0, 1, 0.38, 0.01, "%", "%.2f",
          "Brightness control. Low for dark bass, high for crisp attack." },
        { "voice_daisysp_synthkick_dirtiness", "Dirtiness", 0, 1, 0.76, 0.01, "%", "%.2f",
          "Harmonic distortion amount. Low for clean, high for gritty analog character." },
        { "voice_daisysp_synthkick_fm_env_amt", "FM Env Amount", 0, 1, 0.74, 0.01, "%", "%.2f",
          "Frequency modulation envelope depth. Adds pitch sweep for classic 909-style attack." },
        { "voice_daisysp_synthkick_fm_env_decay", "FM Env Decay", 0, 1, 0.62, 0.01, "%", "%.2f",
          "FM envelope decay speed. Low for fast pitch snap, high for slow pitch drop." },
        { "voice_daisysp_synthkick_accent", "Accent", 0, 1, 0.96, 0.01, "%", "%.2f",
          "Accent intensity for per-step dynamics. Adds emphasis and variation to patterns." },
    });

    definitionWithId (list, "voice_daisysp_synthkick_decay").scalingCurve = ScalingCurve::Parabolic;
    // Unlike the other pitch rows this one offers no scale lock.
    makeFrequencyPitch (definitionWithId (list, "voice_daisysp_synthkick_freq"), ParameterFlags::SemitonesEnabled);
    return list;
}

namespace
{
// A switch and not a ramp, so it stays out of settingIds and is handled separately in
// parameterChanged.
constexpr const char* sustainId = "voice_daisysp_synthkick_sustain";
// The order is that of the Setting enum and of the constructor's starting values; deliver's index
// is used as a Setting without translation.
constexpr const char* const settingIds[] { "voice_daisysp_synthkick_decay", "voice_daisysp_synthkick_freq",
                                           "voice_daisysp_synthkick_tone", "voice_daisysp_synthkick_dirtiness",
                                           "voice_daisysp_synthkick_fm_env_amt", "voice_daisysp_synthkick_fm_env_decay",
                                           "voice_daisysp_synthkick_accent", "voice_daisysp_synthkick_volume" };
} // namespace

DaisySPSynthKickVoice::DaisySPSynthKickVoice()
    : settings (settingIds, getStaticParameterDefinitions(), { 0.69f, 44.0f, 0.38f, 0.76f, 0.74f, 0.62f, 0.96f, 0.7f })
{
    // Unset last applied values: the first rendered sample hands the model all seven.
    settings.settings[freqSetting].threshold = 0.1f;

    // Positions are row numbers in the definition list, where the volume comes first although it
    // ends the enum. Decay, setting 0, is row 1 and accent, setting 6, is row 7. The loop gives
    // the volume 8, one past the last row, until the line after it puts in 0. A row added or moved
    // in the list has to be matched here.
    for (int i = 0; i < numSettings; ++i)
        settings.positions[i] = i + 1;

    settings.positions[volumeSetting] = 0;
}

DaisySPSynthKickVoice::~DaisySPSynthKickVoice() = default;

std::vector<ParameterDefinition> DaisySPSynthKickVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void DaisySPSynthKickVoice::prepare (double newSampleRate)
{
    // In seconds, fade-in first: at 48 kHz the fade-in takes 60 samples and the fade-out 48.
    setDeclickFadeTimes (0.00125f, 0.001f);
    DrumVoice::prepare (newSampleRate);
    model.prepare ({ getSampleRate(), 512, 1 });
    // A prepare forgets the switch, so a later restartModel sends "off" until a new sustain value
    // has been delivered.
    sustain = false;

    createModulatedParameters();
    settings.prepare (*this, newSampleRate);
    buildParameterCache();
    pushParameterValues();
}

// The volume has no case because render multiplies it in after the model.
void DaisySPSynthKickVoice::applySetting (int setting, float value) noexcept
{
    switch (setting)
    {
        case decaySetting:      model.setDecay (value); break;
        case freqSetting:       model.setFrequency (value); break;
        case toneSetting:       model.setTone (value); break;
        case dirtinessSetting:  model.setDirtiness (value); break;
        case fmAmountSetting:   model.setFmEnvelopeAmount (value); break;
        case fmDecaySetting:    model.setFmEnvelopeDecay (value); break;
        case accentSetting:     model.setAccent (value); break;
        default:                break;
    }
}

void DaisySPSynthKickVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Without this a NaN would read as sustain off, as NaN >= 0.5 is false, and an infinity would
    // read as on.
    if (! std::isfinite (value))
        return;

    if (id == sustainId)
    {
        // Remembered here as well as sent, because restartModel has to set it again on a freshly
        // prepared model.
        sustain = value >= 0.5f;
        model.setSustain (sustain);
    }
    else if (const auto setting = settings.deliver (id, value); setting >= 0)
    {
        // Applied without waiting for render, so the change reaches the model even while the voice
        // is inactive and render returns before it steps the settings.
        applySetting (setting, settings.delivered[setting]);
    }
}

//==============================================================================
void DaisySPSynthKickVoice::onTrigger() noexcept
{
    // A refused hit is not armed here; the deferred entry below arms one without asking.
    if (percussion::mayStartHit (*this))
        onDeferredTrigger();
}

void DaisySPSynthKickVoice::onDeferredTrigger() noexcept
{
    // Render fires the model when it sees the flag. Triggers that arrive before then merge into
    // one hit.
    pendingTrigger = true;
    startDeclickFadeIn();
}

void DaisySPSynthKickVoice::reset() noexcept
{
    pendingTrigger = false;
    settings.settle();
    // The model as made, which no prepare gives; the base restarts its noise.
    model = {};
    // Has to follow the assignment, which throws away the sample rate, the sustain and the
    // settings together with the old sound.
    restartModel();
    // Last, because a seed given to the model before the assignment would be lost with it.
    DrumVoice::reset();
}

void DaisySPSynthKickVoice::restartModel() noexcept
{
    model.prepare ({ getSampleRate(), 512, 1 });
    model.setSustain (sustain);

    // An unset value is NaN and must not reach the model; such a setting is left for the next
    // rendered sample to hand over.
    for (int i = 0; i < numSettings; ++i)
        if (! std::isnan (settings.settings[i].lastApplied))
            applySetting (i, settings.settings[i].lastApplied);
}

void DaisySPSynthKickVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    // Unlike the other voices, the volume ramp does not run on while inactive.
    if (! isActive())
    {
        percussion::renderSilence (buffer, nullptr, 0.0f);
        return;
    }

    percussion::OutputChannels out (buffer);
    // Read after the activity test, since the silent branch above needs no block value.
    settings.readBlock (*this);
    const auto& volume = settings.settings[volumeSetting].smoother;

    for (int i = 0; i < out.size(); ++i)
    {
        // Stepped before the flag is tested, so that a hit armed on this very sample is fired in
        // the same pass.
        processDeclick();
        const auto g = getDeclickGain();

        // A hit armed at the end of a fade-out starts at that sample, not at
        // the next render call, so the sound does not depend on block sizes.
        if (pendingTrigger)
        {
            model.trigger();
            pendingTrigger = false;
        }

        // Comes before the model's sample, which then uses the new values, and before the volume
        // is read below, because this call moves the volume ramp as well.
        settings.step ([this] (int setting, float value) { applySetting (setting, value); });
        auto x = model.processSample (false);

        // Tests the raw model sample, before volume and gain. The restarted model takes over from
        // the next sample.
        if (! std::isfinite (x))
        {
            x = 0.0f;
            restartModel();
        }

        out.write (i, x * volume.getLastOutput() * g);
    }
}
