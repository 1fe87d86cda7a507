#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The resonant snap clap (factory key "ResonantClap2Voice"). */
class ResonantClap2Voice
{
public:
    /** A new list of the voice's 6 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
