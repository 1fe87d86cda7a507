#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The chord machine (factory key "PlaitsChords"). */
class PlaitsChordVoice
{
public:
    /** A new list of the voice's 6 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
