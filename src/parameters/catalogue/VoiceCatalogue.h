#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { class Registry; }

/** Registers every voice type's definition list under its factory key, in
    the factory's order. Message thread, during the built-in registration. */
void registerVoiceCatalogue (ParameterRegistry::Registry& registry);

/** The voice browser's category name of each code, in the same order;
    "Unknown" for a code outside 0..10. */
juce::StringArray getVoiceCategoryNames (const std::vector<int>& categoryCodes);
