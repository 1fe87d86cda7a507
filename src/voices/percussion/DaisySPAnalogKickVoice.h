#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The analog-model kick (factory key "DaisySPAnalogKick"). */
class DaisySPAnalogKickVoice
{
public:
    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
