#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The send-and-return bus that mixes other tracks into its own (factory key "BusVoice"). */
class BusVoice
{
public:
    /** A new list of the voice's 17 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
