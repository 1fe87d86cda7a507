#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The two-operator FM voice with unison (factory key "DaisyFM"). */
class DaisyFMVoice
{
public:
    /** A new list of the voice's 10 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
