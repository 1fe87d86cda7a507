#include "HiHatVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> HiHatVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_hihat_volume", "Volume", 0, 1, 0.56, 0.01, "%", "%.2f",
          "Overall hi-hat output level. Turn up for louder cymbals, down for softer." },
        { "voice_hihat_decay", "Decay", 0.01, 1.5, 0.8, 0.01, "s", "%.2f",
          "How long the hat rings out. Short for tight closed hats, long for open cymbals." },
        { "voice_hihat_pitch", "Frequency", 500, 12000, 3000, 1, "Hz", "%.2f",
          "Cymbal brightness. Low for dark, mellow hats; high for bright, sizzly hats." },
        { "voice_hihat_tone", "Tone", 0, 1, 0.95, 0.01, "%", "%.2f",
          "Tone character. Low for more resonant and metallic, high for sharper attack." },
        { "voice_hihat_noisiness", "Noisiness", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Mix between tone and noise. Low for pure tonal cymbals, high for sizzly noise." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_hihat_pitch"));
    return list;
}
