#include "ZibKick1Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ZibKick1Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_zibkick1_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall kick level. Turn up for more presence, down for subtlety." },
        { "voice_zibkick1_pitch", "Pitch", 20, 300, 38, 1, "Hz", "%.2f",
          "Base frequency of the sine wave. Low for deep sub-bass, higher for punchy kicks." },
        { "voice_zibkick1_decay", "Decay", 0, 1, 0.21, 0.01, "%", "%.2f",
          "Amplitude decay speed. Low for tight, short kicks, high for long, booming tails." },
        { "voice_zibkick1_pitch_env_depth", "Pitch Env", 0, 1, 1, 0.01, "", "%.2f",
          "Pitch envelope depth. Negative for classic kick pitch drop, positive for upward sweep." },
        { "voice_zibkick1_pitch_env_decay", "Pitch Decay", 0.01, 2, 0.44, 0.01, "s", "%.2f",
          "Pitch envelope decay time. Short for fast pitch snap, long for slow glide." },
        { "voice_zibkick1_grit", "Grit", 0, 1, 0.16, 0.01, "", "%.2f",
          "Harmonic content amount. Low for pure sine, high for dirty, saturated character." },
        { "voice_zibkick1_shape", "Shape", 0, 1, 0.17, 0.01, "%", "%.2f",
          "Waveform shape. 0% = sine, 33% = triangle, 66% = saw, 100% = square. Saw/square are filtered to retain warmth." },
        { "voice_zibkick1_drive", "Drive", 0, 10, 4.25, 0.01, "dB", "%.2f",
          "Soft clipper drive in dB. Adds warmth and saturation to the kick." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_zibkick1_pitch"));
    return list;
}
