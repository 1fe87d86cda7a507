/*
 * Sets up a ModalHiHatCore with its own impulse set, tuning and aux mapping, and runs it as a drum
 * voice. makeConfig() holds the sound's constants, while the parameter definitions hold the
 * matching ranges and defaults. prepare() stores the parameter positions that render() later
 * passes to the core. Hits go to the core directly or, during a fade, through the deferred
 * trigger.
 */
#include "ModalHiHat2Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

namespace
{
// In the core's parameter order.
constexpr const char* ids[] { "voice_modalhihat2_volume", "voice_modalhihat2_decay", "voice_modalhihat2_pitch",
                              "voice_modalhihat2_tone", "voice_modalhihat2_color", "voice_modalhihat2_impulse",
                              "voice_modalhihat2_aux" };
} // namespace

std::vector<ParameterDefinition> ModalHiHat2Voice::getStaticParameterDefinitions()
{
    // Defaults and the tone range appear again in makeConfig(), where the core uses them before
    // any value arrives, so change both together.
    auto list = makeDefinitions ({
        { "voice_modalhihat2_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f", "Master output volume." },
        { "voice_modalhihat2_decay", "Decay", 1, 500, 10, 1, "ms", "%.0f",
          "Decay time - short for closed hi-hat, long for open." },
        { "voice_modalhihat2_pitch", "Pitch", -24, 24, 0, 0.1, "st", "%.1f", "Pitch adjustment in semitones." },
        { "voice_modalhihat2_tone", "Tone", 500, 10000, 2500, 1, "Hz", "%.2f",
          "High-pass filter cutoff - higher values = brighter sound." },
        { "voice_modalhihat2_color", "Color", 0, 1, 0.6, 0.01, "%", "%.2f",
          "Resonator mix - 0% = dry sample, 100% = full metallic resonance." },
        { "voice_modalhihat2_impulse", "Impulse", 0, 1, 0.2, 0.01, "%", "%.2f",
          "Crossfade between the 6 impulse samples (0% = 808, 100% = Trap)." },
        { "voice_modalhihat2_aux", "Aux", 0, 1, 0.3, 0.01, "%", "%.2f",
          "Aux bus mix - adds metallic delay and feedback resonance." },
    });

    definitionWithId (list, "voice_modalhihat2_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_modalhihat2_pitch").flags = ParameterFlags::ScaleLockEnabled;
    useLogarithmicCurve (definitionWithId (list, "voice_modalhihat2_tone"));
    return list;
}

//==============================================================================
ModalHiHat2Voice::ModalHiHat2Voice()
    : core (makeConfig())
{
    setDeclickFadeTimes (0.003f, 0.002f);
}

juce::String ModalHiHat2Voice::getDescription() const
{
    return "Mysterious fellow. Dark and gritty hi-hat with low heavy character and ill intent.";
}

std::vector<ParameterDefinition> ModalHiHat2Voice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

// Fields not assigned here keep the defaults of Config.
ModalHiHatCore::Config ModalHiHat2Voice::makeConfig()
{
    ModalHiHatCore::Config config;
    config.set = ImpulseLibrary::Set::dark;
    // The count sets the span of the crossfade: the default position 0.2 times 5 gaps is 1, so the
    // second impulse sounds alone.
    config.numImpulses = 6;
    // One frequency per comb; std::copy does not check the length of its destination, so the
    // counts have to agree.
    const float frequencies[] { 622.0f, 466.0f, 349.0f, 261.0f };
    std::copy (std::begin (frequencies), std::end (frequencies), std::begin (config.combFrequencies));
    config.combFeedback = 0.8f;
    // Minimum and span cover the tone range, 500 to 10000 Hz, and map it to an aux cutoff of 2100
    // to 3300. The default tone of 2500 gives 2000 / 9500 * 1200 + 2100, about 2353.
    config.auxToneMinimum = 500.0f;
    config.auxToneSpan = 9500.0f;
    config.auxCutoffSpan = 1200.0f;
    config.auxCutoffBase = 2100.0f;
    // Multiplied by color, so the default 0.6 gives an aux feedback of 0.09.
    config.auxFeedbackPerColor = 0.15f;
    // Listed in the core's parameter order, like the ids.
    const float defaults[] { 0.8f, 10.0f, 0.0f, 2500.0f, 0.6f, 0.2f, 0.3f };
    std::copy (std::begin (defaults), std::end (defaults), std::begin (config.defaults));
    config.minimums[ModalHiHatCore::tone] = 500.0f;
    config.maximums[ModalHiHatCore::tone] = 10000.0f;

    for (int k = 0; k < ModalHiHatCore::numParameters; ++k)
        config.ids[k] = ids[k];

    return config;
}

//==============================================================================
void ModalHiHat2Voice::prepare (double newSampleRate)
{
    // The base class goes first because the core reads the sample rate back from the voice.
    DrumVoice::prepare (newSampleRate);
    core.prepareVoice (*this, positions);
}

void ModalHiHat2Voice::parameterChanged (const juce::String& id, float value) noexcept
{
    core.setRawValueById (id, value, isActive());
}

void ModalHiHat2Voice::onTrigger() noexcept
{
    // Clearing the core's combs and filter in the middle of a fade would click, so the hit is left
    // to onDeferredTrigger().
    if (isFadingOut() || isRetriggerPending())
        return;

    onDeferredTrigger();
}

void ModalHiHat2Voice::onDeferredTrigger() noexcept
{
    core.startHit();
    startDeclickFadeIn();
}

void ModalHiHat2Voice::reset() noexcept
{
    DrumVoice::reset();
    core.reset();
}

void ModalHiHat2Voice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    core.renderVoice (*this, positions, buffer);
}
