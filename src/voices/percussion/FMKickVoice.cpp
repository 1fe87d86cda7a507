#include "FMKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> FMKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_fmkick_pitch_a", "Pitch A", 18, 100, 34, 1, "Hz", "%.2f", "Carrier (Osc A) base frequency." },
        { "voice_fmkick_pitch_b", "Pitch B", 20, 400, 72, 1, "Hz", "%.2f", "Modulator (Osc B) frequency." },
        { "voice_fmkick_fm_amount", "FM Amount", 0, 1, 0.13, 0.01, "%", "%.2f", "FM depth: Osc B modulates Osc A frequency." },
        { "voice_fmkick_fm_env_depth", "FM Env", 0, 1, 0.93, 0.01, "%", "%.2f",
          "FM envelope depth - how much extra FM is added on trigger." },
        { "voice_fmkick_fm_env_decay", "FM Decay", 1, 500, 255, 1, "ms", "%.0f", "FM envelope decay time." },
        { "voice_fmkick_pitch_env_depth", "Pitch Env", -2, 2, 0.6, 0.01, "", "%.2f",
          "Pitch envelope depth. Positive sweeps pitch up on trigger, negative sweeps down." },
        { "voice_fmkick_pitch_env_decay", "Pitch Decay", 1, 1500, 764, 1, "ms", "%.0f", "Pitch envelope decay time." },
        { "voice_fmkick_volume", "Volume", 0, 1, 0.85, 0.01, "%", "%.2f", "Overall output level." },
        { "voice_fmkick_decay", "Decay", 0, 1, 0.8, 0.01, "%", "%.0f",
          "Amplitude envelope decay time (0-1, mapped to 0-800ms via n^3 curve)." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_fmkick_pitch_a"));
    makeFrequencyPitch (definitionWithId (list, "voice_fmkick_pitch_b"));
    definitionWithId (list, "voice_fmkick_fm_amount").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_fmkick_decay").scalingCurve = ScalingCurve::Exponential;

    for (auto* id : { "voice_fmkick_fm_env_depth", "voice_fmkick_fm_env_decay",
                      "voice_fmkick_pitch_env_depth", "voice_fmkick_pitch_env_decay" })
        definitionWithId (list, id).subcategory = ParameterGroup::Envelope;

    for (auto* id : { "voice_fmkick_volume", "voice_fmkick_decay" })
        definitionWithId (list, id).subcategory = ParameterGroup::Amplifier;

    return list;
}
