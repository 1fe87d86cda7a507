#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The filter effect's parameters: on/off, mode, cutoff, resonance and the
    filter envelope. Registered under "FilterProcessor"; the filter effect
    builds its parameter values from the same list.
*/
class FilterParameterDefinitionsClass
{
public:
    /** A new list of the 8 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The same list, for the effect framework. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();
};
