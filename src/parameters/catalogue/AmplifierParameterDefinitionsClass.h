#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The amplifier's parameters: on/off, gain, pan, the two shelves, and the
    AHD envelope with its depth, base level and curve. Registered under
    "AmplifierProcessor"; the amplifier builds its parameter values from the
    same list. The master track has no amplifier.
*/
class AmplifierParameterDefinitionsClass
{
public:
    /** A new list of the 11 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();
};
