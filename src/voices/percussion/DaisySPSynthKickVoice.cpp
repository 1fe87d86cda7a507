#include "DaisySPSynthKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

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
