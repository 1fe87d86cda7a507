#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The distortion chain's parameters: one switch and mix, then the bit, sample-rate, wavefold and clipper stages. Registered under "DistortionProcessor"; the effect builds its parameter values from
    the same list.
*/
class DistortionParameterDefinitionsClass
{
public:
    /** A new list of the 12 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The same list, for the effect framework. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();
};
