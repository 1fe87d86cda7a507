#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The analog-style hi-hat (factory key "HiHatVoice"). */
class HiHatVoice
{
public:
    /** A new list of the voice's 5 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
