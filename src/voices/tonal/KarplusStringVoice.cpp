#include "KarplusStringVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <cmath>

using namespace ParameterRegistry;

namespace
{
juce::String excitationTypeToText (float value)
{
    // Halves round away from zero, so 0.5 already reads "Impulse".
    const auto rounded = std::round (value);

    if (rounded == 1.0f)
        return "Impulse";

    if (rounded == 2.0f)
        return "Filtered Noise";

    return "Noise Burst";
}

float textToExcitationType (const juce::String& text)
{
    if (text == "Impulse")
        return 1.0f;

    if (text == "Filtered Noise")
        return 2.0f;

    return 0.0f;
}
} // namespace

std::vector<ParameterDefinition> KarplusStringVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_karplusstring_volume", "Volume", 0, 1, 0.73, 0.01, "%", "%.2f",
          "Output level control. Turn up for louder strings, down for softer." },
        { "voice_karplusstring_freq", "Frequency", 40, 800, 91, 1, "Hz", "%.2f",
          "Pitch of the string. Low values for deep bass tones, high values for bright treble." },
        { "voice_karplusstring_brightness", "Brightness", 0, 1, 0.56, 0.01, "%", "%.2f",
          "Tone color from dark to bright. Low for warm, mellow tones. High for crisp, metallic sounds." },
        { "voice_karplusstring_damping", "Damping", 0, 1, 0.7, 0.01, "%", "%.2f",
          "Controls how quickly the sound fades. Low for long, ringing strings. High for short, muted hits." },
        { "voice_karplusstring_nonlinearity", "Nonlinearity", -1, 1, 0.92, 0.01, "", "%.2f",
          "Adds character and grit to the tone. Negative for softer, rounder sounds. Positive for harder, grittier edge." },
        { "voice_karplusstring_excitation_type", "Excitation Type", 0, 2, 2, 1, "", "",
          "Attack style. Noise Burst: full, rich sound. Impulse: sharp, clean pluck. Filtered Noise: smooth, tonal strike." },
        { "voice_karplusstring_excitation_length", "Excitation Length", 1, 50, 28.52, 0.5, "ms", "%.2f",
          "Attack character. Short for quick pluck. Long for bowed or sustained strike." },
        { "voice_karplusstring_excitation_tone", "Excitation Tone", 0, 1, 1, 0.01, "%", "%.2f",
          "Pluck tone color for Filtered Noise mode. Low for dark, warm plucks. High for bright, sharp attacks." },
    });

    makeFrequencyPitch (definitionWithId (list, "voice_karplusstring_freq"));

    auto& excitation = definitionWithId (list, "voice_karplusstring_excitation_type");
    excitation.type = ParameterType::Choice;
    excitation.choiceLabels = { "Noise Burst", "Impulse", "Filtered Noise" };
    excitation.valueToText = excitationTypeToText;
    excitation.textToValue = textToExcitationType;
    return list;
}
