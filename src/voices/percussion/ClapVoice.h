#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The clap with a feedback echo (factory key "ClapVoice"). */
class ClapVoice
{
public:
    /** A new list of the voice's 4 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
