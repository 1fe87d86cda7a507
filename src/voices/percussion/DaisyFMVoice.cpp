#include "DaisyFMVoice.h"

#include "parameters/catalogue/DefinitionRow.h"
#include "parameters/catalogue/UnisonParameterDefinitions.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisyFMVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_daisyfm_volume", "Volume", 0, 1, 0.75, 0.01, "%", "%.2f",
          "Overall output level. Turn up for louder, down for quieter." },
        { "voice_daisyfm_pitch", "Pitch", 40, 2000, 440, 1, "Hz", "%.2f",
          "Carrier frequency. Low for deep metallic tones, high for bright bells." },
        { "voice_daisyfm_ratio", "Ratio", 0.1, 10, 2, 0.1, "", "%.1f",
          "Modulator to carrier frequency ratio. Integer ratios create harmonic tones, non-integer ratios create inharmonic metallic sounds." },
        { "voice_daisyfm_index", "Index", 0, 10, 1, 0.1, "", "%.1f",
          "FM modulation depth. Low for subtle harmonics, high for complex metallic timbres." },
        { "voice_daisyfm_decay", "Decay", 1, 1500, 500, 1, "ms", "%.2f",
          "Amplitude envelope decay time. Short for quick hits, long for sustained rings." },
        { "voice_daisyfm_index_env_depth", "Index Env", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Index envelope depth. Modulates FM index over time for evolving timbres." },
        { "voice_daisyfm_index_env_decay", "Index Decay", 1, 1000, 200, 1, "ms", "%.2f",
          "Index envelope decay speed. Controls how quickly the FM index changes over time." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_daisyfm_pitch"));

    appendUnisonParameterDefinitions (list, "voice_daisyfm_");
    return list;
}
