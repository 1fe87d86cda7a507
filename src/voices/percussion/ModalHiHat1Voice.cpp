/*
 * Wraps a ModalHiHatCore as a drum voice, giving it parameter definitions, a configuration and the
 * declick handling around a hit. prepare() fills the positions array that render() hands back to
 * the core for each block. Parameter changes travel by id, so the ids below tie the definitions to
 * the core. A hit starts at once through onTrigger(), or later through onDeferredTrigger() when an
 * earlier sound is still fading.
 */
#include "ModalHiHat1Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

namespace
{
// In the core's parameter order.
constexpr const char* ids[] { "voice_modalhihat1_volume", "voice_modalhihat1_decay", "voice_modalhihat1_pitch",
                              "voice_modalhihat1_tone", "voice_modalhihat1_color", "voice_modalhihat1_impulse",
                              "voice_modalhihat1_aux" };
} // namespace

std::vector<ParameterDefinition> ModalHiHat1Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_modalhihat1_volume", "Volume", 0, 1, 1, 0.01, "%", "%.2f", "Master output volume." },
        { "voice_modalhihat1_decay", "Decay", 1, 500, 10, 1, "ms", "%.0f",
          "Decay time - short for closed hi-hat, long for open." },
        { "voice_modalhihat1_pitch", "Pitch", -24, 24, 0, 0.1, "st", "%.2f", "Pitch adjustment in semitones." },
        { "voice_modalhihat1_tone", "Tone", 1000, 12000, 2222.42, 1, "Hz", "%.2f",
          "High-pass filter cutoff - higher values = brighter sound." },
        { "voice_modalhihat1_color", "Color", 0, 1, 1, 0.01, "%", "%.2f",
          "Resonator mix - 0% = dry sample, 100% = full metallic resonance." },
        { "voice_modalhihat1_impulse", "Impulse", 0, 1, 1, 0.01, "%", "%.2f",
          "Crossfade between the 5 impulse samples (0% = sample 1, 100% = sample 5)." },
        { "voice_modalhihat1_aux", "Aux", 0, 1, 0, 0.01, "%", "%.2f",
          "Aux bus mix - adds metallic delay and feedback resonance." },
    });

    // These settings have no column in the rows, so they are applied by id once the list exists;
    // an id changed above must change here too.
    definitionWithId (list, "voice_modalhihat1_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_modalhihat1_pitch").flags = ParameterFlags::ScaleLockEnabled;
    useLogarithmicCurve (definitionWithId (list, "voice_modalhihat1_tone"));
    return list;
}

//==============================================================================
ModalHiHat1Voice::ModalHiHat1Voice()
    : core (makeConfig())
{
    setDeclickFadeTimes (0.003f, 0.002f);
}

juce::String ModalHiHat1Voice::getDescription() const
{
    return "A friend to all. Bright, non threatening metallic hi-hat with fixed ratio resonator banks.";
}

std::vector<ParameterDefinition> ModalHiHat1Voice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

// Runs while the constructor is still building core, so it must not depend on the voice's members.
ModalHiHatCore::Config ModalHiHat1Voice::makeConfig()
{
    ModalHiHatCore::Config config;
    // The constructor defaults of Config are this voice's constants.

    for (int k = 0; k < ModalHiHatCore::numParameters; ++k)
        config.ids[k] = ids[k];

    return config;
}

//==============================================================================
void ModalHiHat1Voice::prepare (double newSampleRate)
{
    // prepareVoice() asks the voice for its sample rate, so the base class has to take the new
    // rate first.
    DrumVoice::prepare (newSampleRate);
    core.prepareVoice (*this, positions);
}

void ModalHiHat1Voice::parameterChanged (const juce::String& id, float value) noexcept
{
    // The active flag makes the core leave the tone filter to its smoother while a hit sounds.
    core.setRawValueById (id, value, isActive());
}

void ModalHiHat1Voice::onTrigger() noexcept
{
    // startHit() clears the combs, filter and aux bus, which would chop off a tail that is still
    // fading.
    if (isFadingOut() || isRetriggerPending())
        return;

    onDeferredTrigger();
}

void ModalHiHat1Voice::onDeferredTrigger() noexcept
{
    core.startHit();
    startDeclickFadeIn();
}

void ModalHiHat1Voice::reset() noexcept
{
    DrumVoice::reset();
    core.reset();
}

void ModalHiHat1Voice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    core.renderVoice (*this, positions, buffer);
}
