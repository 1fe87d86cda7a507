#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The DC blocker has no parameters; this gives the effect framework its
    empty list. Nothing is registered under its name. */
class DCBlockerParameterDefinitionsClass
{
public:
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions()   { return {}; }
    static juce::String getProcessorName()                                                 { return "DCBlockerProcessor"; }
};
