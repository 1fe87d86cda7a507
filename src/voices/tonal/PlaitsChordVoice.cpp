#include "PlaitsChordVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> PlaitsChordVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_plaitschords_volume", "Volume", 0, 1, 0.7, 0.01, "%", "%.2f", "Overall chord output level." },
        { "voice_plaitschords_pitch", "Pitch", 20, 2000, 220, 1, "Hz", "%.2f",
          "Root note frequency. Sets the fundamental pitch of the chord." },
        { "voice_plaitschords_decay", "Decay", 1, 2500, 1500, 1, "ms", "%.0f",
          "Amplitude envelope decay. Short for staccato chords, long for sustained pads." },
        { "voice_plaitschords_chord", "Chord", 0, 16, 1, 1, "", "",
          "Chord type selection. Choose from intervals, minor, major, suspended, and diminished voicings." },
        { "voice_plaitschords_morph", "Morph", 0, 1, 0.15, 0.01, "%", "%.2f",
          "Timbral morph. Low for organ-style divide-down, high for wavetable synthesis with richer harmonics." },
        { "voice_plaitschords_inversion", "Inversion", 0, 1, 0, 0.01, "%", "%.2f",
          "Chord voicing inversion. Rotates chord notes across octaves for different harmonic spreads." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_plaitschords_pitch"));

    // A Float that reads as the name of the engine's chord row.
    definitionWithId (list, "voice_plaitschords_chord").choiceLabels = {
        "Octave", "Fifth", "Minor", "Minor 7th", "Minor 9th", "Minor 11th", "Major", "Major 7th", "Major 9th",
        "Sus4", "69", "6th", "10th", "Dom 7th", "Dom 7th(b9)", "Half Dim", "Full Dim"
    };

    return list;
}
