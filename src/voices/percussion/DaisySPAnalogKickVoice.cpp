/*
 * Plays a kick model under a separate decay envelope, with volume, declick gain and a fixed output
 * gain applied outside the model. Settings reach the model through applySetting(), called on
 * delivery, while the smoothed values step during render(), and when the model is restarted. A
 * trigger only raises a flag; the next render() of the active voice starts model and envelope
 * together ahead of its first sample. If the model yields a non-finite sample, it is prepared
 * again and given its last applied settings.
 */
#include "DaisySPAnalogKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisySPAnalogKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_analogkick_volume", "Volume", 0, 1, 0.9, 0.01, "%", "%.2f",
          "Overall output level. Turn up for louder kick, down for softer." },
        { "voice_analogkick_decay", "Decay", 0.1, 1, 0.17, 0.01, "s", "%.2f",
          "How long the kick rings out. Short for punchy hits, long for sustained sub-bass." },
        { "voice_analogkick_freq", "Frequency", 20, 200, 36, 1, "Hz", "%.2f",
          "Pitch of the kick drum. Low for deep sub-bass, high for punchy kick." },
        { "voice_analogkick_tone", "Tone", 0, 1, 0.21, 0.01, "%", "%.2f",
          "Tone character. Low for dark, warm bass; high for bright, thin kick." },
        { "voice_analogkick_accent", "Accent", 0, 1, 0.26, 0.01, "%", "%.2f",
          "Attack punch. Low for softer hits, high for aggressive, snappy attack." },
        { "voice_analogkick_attack_fm", "Attack FM", 0, 1, 0.62, 0.01, "%", "%.2f",
          "Pitch sweep at the attack. More for dramatic pitch bend, less for smooth tone." },
        { "voice_analogkick_self_fm", "Self FM", 0, 1, 0.18, 0.01, "%", "%.2f",
          "Self-modulation amount. Adds harmonics and movement to the tone." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_analogkick_freq"));
    return list;
}

namespace
{
// This id has no definition in the list above; parameterChanged() handles it apart from the table
// of settings.
constexpr const char* sustainId = "voice_analogkick_sustain";
// The defaults in the constructor follow this same order, from 0.17 for decay to 0.9 for volume.
constexpr const char* const settingIds[] { "voice_analogkick_decay", "voice_analogkick_freq", "voice_analogkick_tone",
                                           "voice_analogkick_accent", "voice_analogkick_attack_fm", "voice_analogkick_self_fm",
                                           "voice_analogkick_volume" };
constexpr float outputGain = 5.0f;
} // namespace

DaisySPAnalogKickVoice::DaisySPAnalogKickVoice()
    : settings (settingIds, getStaticParameterDefinitions(), { 0.17f, 36.0f, 0.21f, 0.26f, 0.62f, 0.18f, 0.9f })
{
    for (int i = 0; i < numSettings; ++i)
    {
        // Gives restartModel() values to put back even before a smoothed value has been applied.
        settings.settings[i].lastApplied = settings.delivered[i];
        // Frequency is in Hz, where 0.1 is a small step; the other settings lie between 0 and 1
        // and need a much finer one.
        settings.settings[i].threshold = i == freqSetting ? 0.1f : 0.0001f;
    }
}

DaisySPAnalogKickVoice::~DaisySPAnalogKickVoice() = default;

std::vector<ParameterDefinition> DaisySPAnalogKickVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void DaisySPAnalogKickVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    const juce::dsp::ProcessSpec spec { getSampleRate(), 512, 1 };
    model.prepare (spec);
    // A prepare turns sustain off, whereas reset() keeps it and hands it back through
    // restartModel().
    sustain = false;

    envelope.prepare (spec);
    envelope.setAttackTime (0.001f);
    envelope.setRange (0.0f, 1.0f);
    envelope.setCurve (0.0f);
    envelope.setDecayTime (settings.delivered[decaySetting]);

    settings.prepare (*this, newSampleRate);
    createModulatedParameters();
    buildParameterCache();
    pushParameterValues();
}

void DaisySPAnalogKickVoice::applySetting (int setting, float value) noexcept
{
    switch (setting)
    {
        case decaySetting:
            model.setDecay (value);
            // The decay drives both the model and the outer envelope, so the two must be set
            // together or one would outlast the other's setting.
            envelope.setDecayTime (value);
            break;
        case freqSetting:      model.setFrequency (value); break;
        case toneSetting:      model.setTone (value); break;
        case accentSetting:    model.setAccent (value); break;
        case attackFmSetting:  model.setAttackFmAmount (value); break;
        case selfFmSetting:    model.setSelfFmAmount (value); break;
        // Volume ends here: the model has no use for it, and render() multiplies it in.
        default:               break;
    }
}

void DaisySPAnalogKickVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    if (! std::isfinite (value))
        return;

    if (id == sustainId)
    {
        sustain = value >= 0.5f;
        model.setSustain (sustain);
    }
    else if (const auto setting = settings.deliver (id, value); setting >= 0)
    {
        // A negative index means the id is not one of the settings. The stored value is applied
        // rather than the raw argument, so model and table agree.
        applySetting (setting, settings.delivered[setting]);
    }
}

//==============================================================================
void DaisySPAnalogKickVoice::onTrigger() noexcept
{
    if (percussion::mayStartHit (*this))
        onDeferredTrigger();
}

void DaisySPAnalogKickVoice::onDeferredTrigger() noexcept
{
    // Only noted here; several triggers before the next block still start one hit.
    pendingTrigger = true;
    startDeclickFadeIn();
}

void DaisySPAnalogKickVoice::reset() noexcept
{
    DrumVoice::reset();
    // A hit that was noted but not yet rendered is dropped.
    pendingTrigger = false;
    // Settled before restartModel(), which reads the last applied values from these settings.
    settings.settle();
    envelope.reset();
    restartModel();
}

void DaisySPAnalogKickVoice::restartModel() noexcept
{
    // The model is prepared afresh, then given sustain and each setting again, so the restart does
    // not depend on what its prepare() keeps.
    model.prepare ({ getSampleRate(), 512, 1 });
    model.setSustain (sustain);

    for (int i = 0; i < numSettings; ++i)
        applySetting (i, settings.settings[i].lastApplied);
}

void DaisySPAnalogKickVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    // Read before the activity check, because the silent path needs the block's volume for its
    // smoother as well.
    settings.readBlock (*this);
    auto& volume = settings.settings[volumeSetting].smoother;

    if (! isActive())
    {
        percussion::renderSilence (buffer, &volume, settings.blockValues[volumeSetting]);
        return;
    }

    percussion::OutputChannels out (buffer);

    if (pendingTrigger)
    {
        model.trigger();
        envelope.trigger();
        pendingTrigger = false;
    }

    for (int i = 0; i < out.size(); ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();
        settings.step ([this] (int setting, float value) { applySetting (setting, value); });

        // The step above has already moved this ramp, so its output is only read; advancing it
        // here would run it at double speed.
        const auto v = volume.getLastOutput();
        const auto e = envelope.processSample();
        const auto kick = model.processSample (false);

        if (std::isfinite (kick))
        {
            // At volume 0.9 with envelope and declick gain at 1, a model sample of 0.1 leaves as
            // 0.45.
            out.write (i, kick * v * e * g * outputGain);
        }
        else
        {
            // The bad state would otherwise carry into later samples. The model is not triggered
            // again, and the envelope runs on.
            restartModel();
            out.write (i, 0.0f);
        }
    }
}
