#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The kick with pitch bend and age (factory key "RytmKick"). */
class RytmKickVoice
{
public:
    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
