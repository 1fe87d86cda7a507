#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The tonal snare (factory key "SnareVoice"). */
class SnareVoice
{
public:
    /** A new list of the voice's 4 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
