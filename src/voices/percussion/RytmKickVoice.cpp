#include "RytmKickVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> RytmKickVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_rytmkick_volume", "Volume", 0, 1, 1, 0.01, "%", "%.2f",
          "Overall kick drum level. Turn up for more presence, down for subtlety." },
        { "voice_rytmkick_pitch", "Pitch", 30, 200, 43, 1, "Hz", "%.2f",
          "Base frequency of the kick. Low for sub-bass thump, high for punchy tone." },
        { "voice_rytmkick_decay", "Decay", 0.01, 1.5, 0.38, 0.01, "s", "%.2f",
          "Decay time in seconds. Short for tight kicks, long for deep booming sustain." },
        { "voice_rytmkick_tone", "Tone", 0, 1, 1, 0.01, "%", "%.2f",
          "Filter cutoff brightness. Low for dark bass, high for bright attack click." },
        { "voice_rytmkick_bend", "Bend", 0, 1, 0.73, 0.01, "%", "%.2f",
          "Pitch envelope depth. Low for minimal bend, high for dramatic pitch sweep." },
        { "voice_rytmkick_bend_decay", "Bend Decay", 0.01, 1, 0.03, 0.01, "s", "%.2f",
          "Pitch bend decay time. Low for fast pitch drop, high for gradual slide." },
        { "voice_rytmkick_age", "Age", 0, 1, 0, 0.01, "%", "%.2f",
          "Analog distortion character. Low for clean, high for warm vintage grit." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_rytmkick_pitch"));
    useLogarithmicCurve (definitionWithId (list, "voice_rytmkick_decay"));
    useLogarithmicCurve (definitionWithId (list, "voice_rytmkick_bend_decay"));
    return list;
}
