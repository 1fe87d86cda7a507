#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The stereo reverb's parameters: mix, size, width, decay, damping, the two shelf gains of the tail, freeze and on/off. Registered under "ReverbProcessor"; the effect builds its parameter values from
    the same list.
*/
class ReverbParameterDefinitionsClass
{
public:
    /** A new list of the 9 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The same list, for the effect framework. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();
};
