#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The compressor's parameters, with its sidechain filter and source. Registered under "CompressorProcessor"; the effect builds its parameter values from
    the same list.
*/
class CompressorParameterDefinitionsClass
{
public:
    /** A new list of the 11 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The same list, for the effect framework. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();
};
