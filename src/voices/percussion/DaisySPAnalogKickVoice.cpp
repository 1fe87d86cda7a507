#include "DaisySPAnalogKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DaisySPAnalogKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_analogkick_volume", "Volume", 0, 1, 0.9, 0.01, "%", "%.2f",
          "Overall output level. Turn up for louder kick, down for softer." },
        { "voice_analogkick_decay", "Decay", 0.1, 1, 0.17, 0.01, "s", "%.2f",
          "How long the kick rings out. Short for punchy hits, long for sustained sub-bass." },
        { "voice_analogkick_freq", "Frequency", 20, 200, 36, 1, "Hz", "%.2f",
          "Pitch of the kick drum. Low for deep sub-bass, high for punchy kick." },
        { "voice_analogkick_tone", "Tone", 0, 1, 0.21, 0.01, "%", "%.2f",
          "Tone character. Low for dark, warm bass; high for bright, thin kick." },
        { "voice_analogkick_accent", "Accent", 0, 1, 0.26, 0.01, "%", "%.2f",
          "Attack punch. Low for softer hits, high for aggressive, snappy attack." },
        { "voice_analogkick_attack_fm", "Attack FM", 0, 1, 0.62, 0.01, "%", "%.2f",
          "Pitch sweep at the attack. More for dramatic pitch bend, less for smooth tone." },
        { "voice_analogkick_self_fm", "Self FM", 0, 1, 0.18, 0.01, "%", "%.2f",
          "Self-modulation amount. Adds harmonics and movement to the tone." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_analogkick_freq"));
    return list;
}
