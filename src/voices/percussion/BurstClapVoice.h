#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The noise-burst clap (factory key "BurstClapVoice"). */
class BurstClapVoice
{
public:
    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
