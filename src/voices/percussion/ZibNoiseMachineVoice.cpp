#include "ZibNoiseMachineVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ZibNoiseMachineVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_zibnoisemachine_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Overall output level. Turn up for louder noise hits, down for subtle textures." },
        { "voice_zibnoisemachine_pitch", "Pitch", 20, 4000, 455, 1, "Hz", "%.2f",
          "Square wave frequency when tone is set to 100%. Low for bass tones, high for metallic hits." },
        { "voice_zibnoisemachine_tone", "Tone", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Sound source crossfade. Low for white noise, mid for pink noise, high for square wave." },
        { "voice_zibnoisemachine_attack", "Attack", 1, 5000, 1, 1, "ms", "%.2f",
          "Volume envelope attack time. Short for instant hits, long for slow fade-in." },
        { "voice_zibnoisemachine_decay", "Decay", 1, 5000, 80, 1, "ms", "%.2f",
          "Volume envelope decay time. Short for percussive hits, long for sustained noise." },
        { "voice_zibnoisemachine_am_freq", "Ring Freq.", 0.1, 500, 117, 1, "hz", "%.2f",
          "Amplitude modulation frequency. Creates tremolo or ring mod effects. Low for slow pulsing, high for metallic ring." },
        { "voice_zibnoisemachine_am_depth", "Ring Depth", 0, 2, 1.35, 0.01, "", "%.2f",
          "Amplitude modulation intensity. Low for subtle vibrato, high for aggressive chopping effect." },
        { "voice_zibnoisemachine_am_env_decay", "Ring Decay", 1, 500, 345, 0.01, "ms", "%.2f",
          "Ring modulation envelope decay. Controls how long the AM effect lasts after trigger." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_zibnoisemachine_pitch"));
    return list;
}
