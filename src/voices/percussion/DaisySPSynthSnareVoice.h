#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The synthetic snare (factory key "DaisySPSynthSnare"). */
class DaisySPSynthSnareVoice
{
public:
    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
