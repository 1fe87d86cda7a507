#include "VoiceCatalogue.h"

#include "parameters/ParameterRegistry.h"

#include <array>

void registerVoiceCatalogue (ParameterRegistry::Registry& registry)
{
    for (const auto& voiceType : getVoiceCatalogueEntries())
        registry.registerDefinitions (voiceType.key, voiceType.definitions());
}

juce::StringArray getVoiceCategoryNames (const std::vector<int>& categoryCodes)
{
    static constexpr std::array<const char*, 11> names {
        "Bass Drums", "Snares", "Toms", "Hihat & Metallic", "Claps", "Percussion",
        "Sampler", "Synth", "Effects", "Noise", "Utility"
    };

    juce::StringArray result;

    for (const auto code : categoryCodes)
        result.add (code >= 0 && code < (int) names.size() ? names[(size_t) code] : "Unknown");

    return result;
}
