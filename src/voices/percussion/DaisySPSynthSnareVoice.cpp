/*
 * Plays a snare made by the model and scaled by the smoothed volume and the declick gain.
 * Parameters other than sustain are merely stored on delivery; render steps them and is the one
 * place that hands them to the model. A restart therefore just marks the settings as unset and
 * relies on a step before the next model sample. Render goes sample by sample while ramps move,
 * then lets the model fill the rest of the block at once, and drops back to single samples after a
 * bad one.
 */
#include "DaisySPSynthSnareVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <juce_dsp/juce_dsp.h>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisySPSynthSnareVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_daisysp_synthsnare_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Output level. Turn up for louder, down for softer." },
        { "voice_daisysp_synthsnare_freq", "Frequency", 80, 500, 200, 1, "Hz", "%.2f",
          "Pitch of the snare. Lower for deeper, boomy tones; higher for tight, snappy hits." },
        { "voice_daisysp_synthsnare_fm_amount", "FM Amount", 0, 1, 0.24, 0.01, "%", "%.2f",
          "Pitch sweep at the start of the hit. Higher for more tonal 'boing', lower for cleaner tone." },
        { "voice_daisysp_synthsnare_decay", "Decay", 0, 1, 0.4, 0.01, "%", "%.2f",
          "How long the snare rings out. Lower for tight, punchy hits; higher for longer, sustained tails." },
        { "voice_daisysp_synthsnare_snappy", "Snappy", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Character control. Lower for tom-like body; higher for crispy snare wire rattle." },
        { "voice_daisysp_synthsnare_accent", "Accent", 0, 1, 1, 0.01, "%", "%.2f",
          "Attack hardness. Lower for softer, ghosted hits; higher for aggressive, punchy accents." },
        { "voice_daisysp_synthsnare_sustain", "Sustain", 0, 1, 0, 1, "", "",
          "Hold the note indefinitely. Enable for continuous drones and textures, disable for normal drum hits." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_daisysp_synthsnare_freq"));

    // The row gives a plain number from 0 to 1; the type and labels that make it a switch are set
    // afterwards.
    auto& sustain = definitionWithId (list, "voice_daisysp_synthsnare_sustain");
    sustain.type = ParameterType::Boolean;
    sustain.choiceLabels = offOnLabels();
    return list;
}

namespace
{
// Has a row in the list above but no place in settingIds, so it is not smoothed.
constexpr const char* sustainId = "voice_daisysp_synthsnare_sustain";
// Listed in the order of the Setting enum and of the constructor's starting values; the three must
// change together.
constexpr const char* const settingIds[] { "voice_daisysp_synthsnare_freq", "voice_daisysp_synthsnare_fm_amount",
                                           "voice_daisysp_synthsnare_decay", "voice_daisysp_synthsnare_snappy",
                                           "voice_daisysp_synthsnare_accent", "voice_daisysp_synthsnare_volume" };
// Marks a setting the model has not been given. NaN equals no number, not even itself, so it
// cannot be confused with a real value.
constexpr float unset = std::numeric_limits<float>::quiet_NaN();
} // namespace

DaisySPSynthSnareVoice::DaisySPSynthSnareVoice()
    : settings (settingIds, getStaticParameterDefinitions(), { 200.0f, 0.24f, 0.4f, 0.5f, 1.0f, 0.7f })
{
    // In hertz; the frequency runs from 80 to 500, so it takes a far coarser step than the 0 to 1
    // settings.
    settings.settings[freqSetting].threshold = 0.1f;
}

DaisySPSynthSnareVoice::~DaisySPSynthSnareVoice() = default;

std::vector<ParameterDefinition> DaisySPSynthSnareVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void DaisySPSynthSnareVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    model.prepare ({ getSampleRate(), 512, 1 });

    // The first rendered sample hands the re-initialised model every setting.
    settings.prepare (*this, newSampleRate);

    // Marked after settings.prepare, so that the marks are the last thing written. The volume is
    // marked too, which does not concern the model, as applySetting ignores it.
    for (auto& setting : settings.settings)
        setting.lastApplied = unset;

    createModulatedParameters();
    buildParameterCache();
    pushParameterValues();
}

// Called from the step in render alone, so the model's settings change between samples and not at
// delivery.
void DaisySPSynthSnareVoice::applySetting (int setting, float value) noexcept
{
    switch (setting)
    {
        case freqSetting:      model.setFrequency (value); break;
        case fmAmountSetting:  model.setFmAmount (value); break;
        case decaySetting:     model.setDecay (value); break;
        case snappySetting:    model.setSnappy (value); break;
        case accentSetting:    model.setAccent (value); break;
        default:               break;
    }
}

void DaisySPSynthSnareVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Keeps a NaN out of the smoothers, and out of the comparison below, where it would count as
    // switching sustain off.
    if (! std::isfinite (value))
        return;

    // Only the sustain switch reaches the model here; the rest waits for render.
    if (id == sustainId)
    {
        sustain = value >= 0.5f;
        model.setSustain (sustain);
    }
    else
    {
        // The returned index is not needed, because nothing is applied here. An id that is in
        // neither place has no effect.
        settings.deliver (id, value);
    }
}

//==============================================================================
void DaisySPSynthSnareVoice::onTrigger() noexcept
{
    if (percussion::mayStartHit (*this))
        onDeferredTrigger();
}

void DaisySPSynthSnareVoice::onDeferredTrigger() noexcept
{
    // The model itself is started by the next render call; until then, further triggers change
    // nothing but the fade-in.
    pendingTrigger = true;
    startDeclickFadeIn();
}

void DaisySPSynthSnareVoice::reset() noexcept
{
    DrumVoice::reset();
    pendingTrigger = false;
    settings.settle();
    // Follows settle, so the unset marks it writes are the final state. The sustain member is not
    // cleared, so the switch outlives a reset.
    restartModel();
}

void DaisySPSynthSnareVoice::restartModel() noexcept
{
    // The next step hands the model every setting again.
    model.prepare ({ getSampleRate(), 512, 1 });
    // Sent by hand because sustain is not among the settings that the next step restores.
    model.setSustain (sustain);

    // From here the model lacks its settings until settings.step has run, so a caller must not
    // render another model sample before that.
    for (auto& setting : settings.settings)
        setting.lastApplied = unset;
}

void DaisySPSynthSnareVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    settings.readBlock (*this);
    auto& volume = settings.settings[volumeSetting].smoother;

    if (! isActive())
    {
        percussion::renderSilence (buffer, &volume, settings.blockValues[volumeSetting]);
        return;
    }

    percussion::OutputChannels out (buffer);

    // Tested once per call: a hit armed while the loop below is running starts with the next call.
    if (pendingTrigger)
    {
        model.trigger();
        pendingTrigger = false;
    }

    // Sample by sample while a ramp moves; once every ramp has arrived, stepping
    // the settings changes nothing, and the model renders the rest of the block
    // in one go.
    auto* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    // Starts false on each call, because the new block values may have set a ramp moving again. If
    // the ramps arrive at sample 99 of 512, samples 0 to 99 are made singly and the other 412 in
    // one call. Without a channel to write into, the loop stays with single samples.
    auto settled = false;

    for (int i = 0; i < out.size(); ++i)
    {
        if (settled && left != nullptr)
        {
            // The first channel serves as the work buffer. Each raw sample is read from it before
            // write puts the scaled one in its place.
            model.process (left + i, out.size() - i);

            // The volume stands still once settled, but the declick still has to be stepped for
            // each sample, as on the single-sample path.
            for (; i < out.size() && std::isfinite (left[i]); ++i)
            {
                processDeclick();
                out.write (i, left[i] * volume.getLastOutput() * getDeclickGain());
            }

            // Tells the end of the block from a bad sample; without it the code below would write
            // one sample past the end.
            if (i == out.size())
                break;

            // A non-finite sample, which in-range settings never give: the model
            // restarts there and makes the samples after it again (with fresh noise).
            processDeclick();
            restartModel();
            out.write (i, 0.0f);
            // The restart left the settings unset, so the next pass must take the path that steps
            // them. If sample 200 is bad it becomes silence, the loop resumes at 201, and whatever
            // the block call had left from there on is overwritten.
            settled = false;
            continue;
        }

        processDeclick();
        const auto g = getDeclickGain();

        settings.step ([this] (int setting, float value) { applySetting (setting, value); });
        settled = settings.isSettled();

        auto x = model.processSample (false);

        if (! std::isfinite (x))
        {
            x = 0.0f;
            restartModel();
            // For the same reason as above: the restarted model needs a step before its next
            // sample, which the block path would skip.
            settled = false;
        }

        out.write (i, x * volume.getLastOutput() * g);
    }
}
