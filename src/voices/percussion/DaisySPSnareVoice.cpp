/*
 * Plays a snare hit as the product of four streams: the model's sample, the amplitude envelope,
 * the smoothed volume and the declick gain. Settings arrive by two routes that both end in
 * applySetting: a delivered parameter is applied at once, and render steps the smoothers towards
 * the block values sample by sample. A trigger merely raises a flag, which render turns into a
 * start of model and envelope together. The lastApplied values double as the record from which
 * restartModel rebuilds the model after a reset or a bad sample.
 */
#include "DaisySPSnareVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisySPSnareVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_daisysp_snare_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall snare drum level. Turn up for more punch in the mix." },
        { "voice_daisysp_snare_decay", "Reso Decay", 0, 1, 0.37, 0.01, "%", "%.2f",
          "Decay time of the snare envelope. Low for tight hits, high for ringing sustain." },
        { "voice_daisysp_snare_amp_decay", "Amp Decay", 0.01, 1, 0.22, 0.01, "s", "%.2f",
          "Amplitude envelope decay time. Controls how quickly the overall volume fades out after trigger." },
        { "voice_daisysp_snare_freq", "Frequency", 50, 800, 200, 1, "Hz", "%.2f",
          "Base frequency of the snare body. Low for deep snares, high for piccolo snaps." },
        { "voice_daisysp_snare_tone", "Tone", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Brightness of the snare sound. Low for dark, muffled tone, high for crisp crack." },
        { "voice_daisysp_snare_snappy", "Snappy", 0, 1, 0.6, 0.01, "%", "%.2f",
          "Snare wire buzz amount. Low for muted body sound, high for crisp snare rattle." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_daisysp_snare_freq"));
    return list;
}

namespace
{
// Kept out of settingIds because the accent is not smoothed: parameterChanged hands it straight to
// the model.
constexpr const char* accentId = "voice_daisysp_snare_accent";
// Must stay in the order of the Setting enum, as must the constructor's starting values: the index
// that deliver returns is used directly as a Setting.
constexpr const char* const settingIds[] { "voice_daisysp_snare_decay", "voice_daisysp_snare_amp_decay",
                                           "voice_daisysp_snare_freq", "voice_daisysp_snare_tone",
                                           "voice_daisysp_snare_snappy", "voice_daisysp_snare_volume" };
} // namespace

DaisySPSnareVoice::DaisySPSnareVoice()
    : settings (settingIds, getStaticParameterDefinitions(), { 0.37f, 0.22f, 200.0f, 0.5f, 0.6f, 0.7f })
{
    for (int i = 0; i < numSettings; ++i)
    {
        // restartModel hands lastApplied on without testing for an unset value, so each entry
        // needs a real number from the start.
        settings.settings[i].lastApplied = settings.delivered[i];
        // Thresholds are in each setting's own unit: 0.1 Hz, 0.001 s, and 0.0001 for the 0 to 1
        // settings. A frequency ramp that has moved from 200 to 200.05 Hz is not passed on yet; at
        // 200.2 Hz it is.
        settings.settings[i].threshold = i == freqSetting ? 0.1f : (i == ampDecaySetting ? 0.001f : 0.0001f);
    }
}

DaisySPSnareVoice::~DaisySPSnareVoice() = default;

std::vector<ParameterDefinition> DaisySPSnareVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void DaisySPSnareVoice::prepare (double newSampleRate)
{
    // The base goes first, because the spec below reads the rate back through getSampleRate().
    DrumVoice::prepare (newSampleRate);
    const juce::dsp::ProcessSpec spec { getSampleRate(), 512, 1 };
    model.prepare (spec);

    envelope.prepare (spec);
    envelope.setAttackTime (0.001f);
    envelope.setRange (0.0f, 1.0f);
    envelope.setCurve (0.0f);
    // Taken from the delivered value and not from the default, so an amp decay received before
    // this prepare still holds.
    envelope.setDecayTime (settings.delivered[ampDecaySetting]);

    // A new prepare puts the model's accent back to its own default.
    accentDelivered = false;

    settings.prepare (*this, newSampleRate);
    createModulatedParameters();
    buildParameterCache();
    pushParameterValues();
}

// The amp decay goes to the envelope, not the model. The volume falls to the default branch, since
// render multiplies it in itself.
void DaisySPSnareVoice::applySetting (int setting, float value) noexcept
{
    switch (setting)
    {
        case decaySetting:     model.setDecay (value); break;
        case ampDecaySetting:  envelope.setDecayTime (value); break;
        case freqSetting:      model.setFrequency (value); break;
        case toneSetting:      model.setTone (value); break;
        case snappySetting:    model.setSnappy (value); break;
        default:               break;
    }
}

void DaisySPSnareVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Dropped before it can be stored; a NaN kept in accent would be handed to the model again by
    // each restart.
    if (! std::isfinite (value))
        return;

    if (id == accentId)
    {
        // Stored as well as sent, so that restartModel can give it back. Until accentDelivered is
        // set, the stored number is not sent and the model keeps its own accent.
        accent = value;
        accentDelivered = true;
        model.setAccent (value);
    }
    else if (const auto setting = settings.deliver (id, value); setting >= 0)
    {
        applySetting (setting, settings.delivered[setting]);
    }
}

//==============================================================================
void DaisySPSnareVoice::onTrigger() noexcept
{
    // The test guards this entry alone; onDeferredTrigger arms the hit without it.
    if (percussion::mayStartHit (*this))
        onDeferredTrigger();
}

void DaisySPSnareVoice::onDeferredTrigger() noexcept
{
    // A flag and not a count: two triggers before the next render give one hit.
    pendingTrigger = true;
    startDeclickFadeIn();
}

void DaisySPSnareVoice::reset() noexcept
{
    DrumVoice::reset();
    pendingTrigger = false;
    settings.settle();
    envelope.reset();
    // Runs after the settings have settled, since it reads them. accentDelivered is left alone, so
    // a delivered accent outlives a reset, though not a prepare.
    restartModel();
}

void DaisySPSnareVoice::restartModel() noexcept
{
    model.prepare ({ getSampleRate(), 512, 1 });

    if (accentDelivered)
        model.setAccent (accent);

    // The last applied values, not the targets, so a model restarted in mid-ramp goes on from
    // where the ramp stood. The amp decay is skipped because the envelope is not restarted here.
    for (int i = 0; i < numSettings; ++i)
        if (i != ampDecaySetting)
            applySetting (i, settings.settings[i].lastApplied);
}

void DaisySPSnareVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    // Read before the activity test, because the silent branch needs the volume's block value to
    // keep its ramp moving.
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

    // Once every ramp has arrived, stepping the settings changes nothing for the rest of the block.
    auto settled = false;

    for (int i = 0; i < out.size(); ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();

        if (! settled)
        {
            settings.step ([this] (int setting, float value) { applySetting (setting, value); });
            settled = settings.isSettled();
        }

        // Read, not advanced: settings.step has already moved this smoother along with the others.
        // Advancing it here would run the volume ramp at double speed.
        const auto v = volume.getLastOutput();
        const auto e = envelope.processSample();
        const auto x = model.processSample (false) * v * e * g;

        // The test covers the whole product, so a bad envelope, volume or gain value is silenced
        // too, not only a bad model sample.
        if (std::isfinite (x))
        {
            out.write (i, x);
        }
        else
        {
            // Every bad sample is replaced, and the model restarts so that the
            // fault cannot carry on into the following samples.
            out.write (i, 0.0f);
            // settled may stay true, because restartModel hands the settings back itself and does
            // not leave that to the next step.
            restartModel();
        }
    }
}
