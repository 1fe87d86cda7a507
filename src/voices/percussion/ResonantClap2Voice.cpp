#include "ResonantClap2Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ResonantClap2Voice::getStaticParameterDefinitions()
{
    // "voice_resoclap2_attack" is understood by the voice but has no definition.
    return makeDefinitions ({
        { "voice_resoclap2_volume", "Volume", 0, 1, 0.85, 0.01, "%", "%.2f", "Output level." },
        { "voice_resoclap2_decay", "Decay", 50, 600, 265.05, 1, "ms", "%.2f",
          "Overall decay time. Short for snappy, long for resonant." },
        { "voice_resoclap2_tone", "Tone", 0, 1, 1, 0.01, "%", "%.2f",
          "Noise color. 0% = dark/thick, 100% = bright/cutting." },
        { "voice_resoclap2_spread", "Spread", 0, 1, 0.22, 0.01, "%", "%.2f",
          "Burst spacing. 0% = tight rapid bursts, 100% = loose spaced bursts." },
        { "voice_resoclap2_ring", "Ring", 0, 1, 0.16, 0.01, "%", "%.2f",
          "Metallic ring amount. Adds pitched resonance character." },
        { "voice_resoclap2_bite", "Bite", 0, 1, 0.16, 0.01, "%", "%.2f",
          "High-frequency aggression. Adds presence and cut." },
    });
}
