#include "SimpleShapesVoice.h"

#include "parameters/catalogue/DefinitionRow.h"
#include "parameters/catalogue/UnisonParameterDefinitions.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> SimpleShapesVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_simpleshapes_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall oscillator level. Turn up for more volume, down for quieter sounds." },
        { "voice_simpleshapes_waveshape", "Waveshape", 0, 1, 0, 0.01, "%", "%.2f",
          "Continuous waveshape morph. Low for sine, mid for triangle/saw, high for square." },
        { "voice_simpleshapes_pitch", "Pitch", 20, 2000, 42, 1, "Hz", "%.2f",
          "Oscillator frequency. Low for bass and kicks, high for tonal percussion." },
        { "voice_simpleshapes_decay", "Decay", 1, 5000, 965.87, 1, "ms", "%.2f",
          "Amplitude envelope decay time. Short for percussive hits, long for sustained tones." },
        { "voice_simpleshapes_pitch_env_depth", "Pitch Env", -1, 1, 0.06, 0.01, "", "%.2f",
          "Pitch envelope depth. Negative for pitch drop, positive for pitch rise." },
        { "voice_simpleshapes_pitch_env_decay", "Pitch Decay", 1, 1000, 60.94, 1, "ms", "%.2f",
          "Pitch envelope decay speed. Short for fast pitch snap, long for slow glide." },
        { "voice_simpleshapes_slide", "Slide", 0, 1000, 0, 1, "ms", "%.0f",
          "Portamento time. Creates smooth pitch glides between retriggered notes." },
        { "voice_simpleshapes_soft_clip", "Soft Clip", 0, 1, 0, 0.01, "%", "%.2f",
          "Soft saturation amount. Low for clean, high for warm analog-style distortion." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_simpleshapes_pitch"));

    appendUnisonParameterDefinitions (list, "voice_simpleshapes_");
    return list;
}
