#include "SnareVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> SnareVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_snare_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall snare output level. Turn up for louder hits, down for softer." },
        { "voice_snare_decay", "Decay", 0, 1, 0.15, 0.01, "%", "%.2f",
          "How long the snare rings out. Short for tight hits, long for open tails." },
        { "voice_snare_pitch", "Pitch", 50, 1000, 200, 1, "Hz", "%.2f",
          "Snare pitch or tone. Low for deep, resonant snares; high for tight, snappy tones." },
        { "voice_snare_snap", "Snap", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Crispy snap character. Low for dark, woody snares; high for bright, rattly wires." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_snare_pitch"));
    return list;
}
