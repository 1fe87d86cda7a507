#include "DaisySPSynthSnareVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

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

    auto& sustain = definitionWithId (list, "voice_daisysp_synthsnare_sustain");
    sustain.type = ParameterType::Boolean;
    sustain.choiceLabels = offOnLabels();
    return list;
}
