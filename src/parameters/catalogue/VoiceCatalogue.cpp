/*
 * Registers the definition list of each voice type and turns voice keys and category codes into
 * the text a user reads. The three functions share no state: registration walks the catalogue
 * entries, while the two lookups search constexpr tables of their own. A new voice type therefore
 * needs a row in the name table too, or its key is shown instead.
 */
#include "VoiceCatalogue.h"

#include "parameters/ParameterRegistry.h"

#include <array>
#include <utility>

void registerVoiceCatalogue (ParameterRegistry::Registry& registry)
{
    for (const auto& voiceType : getVoiceCatalogueEntries())
        registry.registerDefinitions (voiceType.key, voiceType.definitions());
}

juce::String getVoiceDisplayName (const juce::String& key)
{
    // The array size must equal the number of rows: a surplus row does not compile, but a missing
    // one leaves a pair of null pointers at the end.
    static constexpr std::array<std::pair<const char*, const char*>, 25> names { {
        { "ZibKick1Voice", "Zib's Kick" },
        { "ZibNoiseMachine", "Zib's Noise Machine" },
        { "DaisySPAnalogKick", "Analog Perc" },
        { "DaisySPSnare", "Analog Snare" },
        { "DaisySPSynthKick", "DSP Synth Kick" },
        { "DaisySPSynthSnare", "DSP Synthetic Snare" },
        { "UserSampler", "Sampler" },
        { "RytmKick", "RM Kick" },
        { "SnareVoice", "Basic Snare" },
        { "ClapVoice", "Basic Clap" },
        { "SimpleShapes", "Simple Shapes" },
        { "BurstClapVoice", "Noise Burst" },
        { "ResonantClap2Voice", "ZizIzuved9000" },
        { "DubSiren", "Dub Siren" },
        { "TB303", "303" },
        { "DaisyFM", "DaisyFM" },
        { "FMKick", "FM Kick" },
        { "KarplusString", "Karplus String" },
        { "ModalHiHat1", "Vuzor" },
        { "ModalHiHat2", "Quarus" },
        { "HiHatVoice", "Analog Hi-Hats" },
        { "PlaitsChords", "Chord Machine" },
        { "WavetableSynth", "Wavetable" },
        { "BusVoice", "Send & Return Bus" },
        { "MidiMachine", "MIDI Machine" },
    } };

    for (const auto& [voiceKey, name] : names)
        if (key == voiceKey)
            return juce::String (juce::CharPointer_UTF8 (name));
    return key;
}

juce::StringArray getVoiceCategoryNames (const std::vector<int>& categoryCodes)
{
    static constexpr std::array<const char*, 11> names {
        "Bass Drums", "Snares", "Toms", "Hihat & Metallic", "Claps", "Percussion",
        "Sampler", "Synth", "Effects", "Noise", "Utility"
    };

    juce::StringArray result;

    // Code 3 gives "Hihat & Metallic", while -1 and 11 give "Unknown". Each code adds one name,
    // duplicates included, so positions match the input.
    for (const auto code : categoryCodes)
        result.add (code >= 0 && code < (int) names.size() ? names[(size_t) code] : "Unknown");

    return result;
}
