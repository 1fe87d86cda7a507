#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The two-operator FM kick (factory key "FMKick"). */
class FMKickVoice
{
public:
    /** A new list of the voice's 9 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
