#include "ModalHiHat2Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ModalHiHat2Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_modalhihat2_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f", "Master output volume." },
        { "voice_modalhihat2_decay", "Decay", 1, 500, 10, 1, "ms", "%.0f",
          "Decay time - short for closed hi-hat, long for open." },
        { "voice_modalhihat2_pitch", "Pitch", -24, 24, 0, 0.1, "st", "%.1f", "Pitch adjustment in semitones." },
        { "voice_modalhihat2_tone", "Tone", 500, 10000, 2500, 1, "Hz", "%.2f",
          "High-pass filter cutoff - higher values = brighter sound." },
        { "voice_modalhihat2_color", "Color", 0, 1, 0.6, 0.01, "%", "%.2f",
          "Resonator mix - 0% = dry sample, 100% = full metallic resonance." },
        { "voice_modalhihat2_impulse", "Impulse", 0, 1, 0.2, 0.01, "%", "%.2f",
          "Crossfade between the 6 impulse samples (0% = 808, 100% = Trap)." },
        { "voice_modalhihat2_aux", "Aux", 0, 1, 0.3, 0.01, "%", "%.2f",
          "Aux bus mix - adds metallic delay and feedback resonance." },
    });

    definitionWithId (list, "voice_modalhihat2_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_modalhihat2_pitch").flags = ParameterFlags::ScaleLockEnabled;
    useLogarithmicCurve (definitionWithId (list, "voice_modalhihat2_tone"));
    return list;
}
