#pragma once

#include "parameters/ParameterDefinition.h"

#include <vector>

namespace quaro::test
{
/** The ids of a definition list, in its order. */
inline std::vector<juce::String> idsOf (const std::vector<ParameterRegistry::ParameterDefinition>& list)
{
    std::vector<juce::String> ids;
    for (const auto& definition : list)
        ids.push_back (definition.id);
    return ids;
}
} // namespace quaro::test
