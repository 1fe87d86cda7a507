#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The analog-model snare (factory key "DaisySPSnare"). */
class DaisySPSnareVoice
{
public:
    /** A new list of the voice's 6 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
