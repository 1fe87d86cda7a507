#include "ModalHiHat1Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ModalHiHat1Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_modalhihat1_volume", "Volume", 0, 1, 1, 0.01, "%", "%.2f", "Master output volume." },
        { "voice_modalhihat1_decay", "Decay", 1, 500, 10, 1, "ms", "%.0f",
          "Decay time - short for closed hi-hat, long for open." },
        { "voice_modalhihat1_pitch", "Pitch", -24, 24, 0, 0.1, "st", "%.2f", "Pitch adjustment in semitones." },
        { "voice_modalhihat1_tone", "Tone", 1000, 12000, 2222.42, 1, "Hz", "%.2f",
          "High-pass filter cutoff - higher values = brighter sound." },
        { "voice_modalhihat1_color", "Color", 0, 1, 1, 0.01, "%", "%.2f",
          "Resonator mix - 0% = dry sample, 100% = full metallic resonance." },
        { "voice_modalhihat1_impulse", "Impulse", 0, 1, 1, 0.01, "%", "%.2f",
          "Crossfade between the 5 impulse samples (0% = sample 1, 100% = sample 5)." },
        { "voice_modalhihat1_aux", "Aux", 0, 1, 0, 0.01, "%", "%.2f",
          "Aux bus mix - adds metallic delay and feedback resonance." },
    });

    definitionWithId (list, "voice_modalhihat1_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_modalhihat1_pitch").flags = ParameterFlags::ScaleLockEnabled;
    useLogarithmicCurve (definitionWithId (list, "voice_modalhihat1_tone"));
    return list;
}
