#include "TB303Voice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> TB303Voice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_tb303_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f",
          "Overall bass level. Turn up for fat acid lines, down for subtle grooves." },
        { "voice_tb303_pitch", "Pitch", 40, 2000, 52, 1, "Hz", "%.2f",
          "Oscillator frequency. Low for deep bass, high for squealing leads." },
        { "voice_tb303_waveform", "Waveform", 0, 1, 0, 1, "", "",
          "Oscillator waveform. Saw for bright, buzzy tone. Square for hollow, thinner sound." },
        { "voice_tb303_cutoff", "Cutoff", 20, 20000, 122, 1, "Hz", "%.2f",
          "Filter cutoff frequency. Low for dark, muffled bass, high for bright, open tone." },
        { "voice_tb303_amp_decay", "Amp Decay", 0.01, 3, 0.4, 0.01, "s", "%.2f",
          "Volume envelope decay time. Short for tight bass hits, long for sustained notes." },
        { "voice_tb303_resonance", "Resonance", 0, 1, 0.77, 0.01, "%", "%.2f",
          "Filter resonance amount. Low for smooth, high for classic squelchy acid character." },
        { "voice_tb303_decay", "Filter Decay", 0.01, 2, 0.2, 0.01, "s", "%.2f",
          "Filter envelope decay time. Short for percussive snap, long for evolving sweeps." },
        // Camel case unlike every other id: it is stored in saved songs as it is.
        { "voice_tb303_filterEnvDepth", "Env Depth", 0, 1, 0.73, 0.01, "%", "%.2f",
          "Filter envelope depth. 0% = no modulation, 100% = full sweep from cutoff to max." },
        { "voice_tb303_slide", "Slide", 0, 1, 0, 0.01, "s", "%.2f",
          "Portamento time. Creates smooth pitch glides between notes when held." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_tb303_pitch"));

    auto& waveform = definitionWithId (list, "voice_tb303_waveform");
    waveform.type = ParameterType::Choice;
    waveform.choiceLabels = { "Saw", "Square" };

    for (auto* id : { "voice_tb303_cutoff", "voice_tb303_amp_decay", "voice_tb303_decay" })
        useLogarithmicCurve (definitionWithId (list, id));

    for (auto* id : { "voice_tb303_cutoff", "voice_tb303_resonance", "voice_tb303_decay", "voice_tb303_filterEnvDepth" })
        definitionWithId (list, id).subcategory = ParameterGroup::Filter;

    return list;
}
