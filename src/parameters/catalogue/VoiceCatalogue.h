#pragma once

#include <juce_core/juce_core.h>

#include <span>
#include <vector>

namespace ParameterRegistry
{
struct ParameterDefinition;
class Registry;
} // namespace ParameterRegistry

/** One voice type of the catalogue: its factory key and the function that
    gives its definition list. */
struct VoiceCatalogueEntry
{
    const char* key;
    std::vector<ParameterRegistry::ParameterDefinition> (*definitions)();
};

/** The voice types in the factory's order. Declared here so the catalogue
    needs no voice; defined beside the voices, whose classes own the lists
    (voices/VoiceCatalogueEntries.cpp). */
std::span<const VoiceCatalogueEntry> getVoiceCatalogueEntries();

/** Registers every voice type's definition list under its factory key, in
    the factory's order. Message thread, during the built-in registration. */
void registerVoiceCatalogue (ParameterRegistry::Registry& registry);

/** The name a user knows the voice type by ("FM Kick" for "FMKick"): the
    voice browser's and the host's; the key itself for a key not listed. */
juce::String getVoiceDisplayName (const juce::String& key);

/** The voice browser's category name of each code, in the same order;
    "Unknown" for a code outside 0..10. */
juce::StringArray getVoiceCategoryNames (const std::vector<int>& categoryCodes);
