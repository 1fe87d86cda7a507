#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The bass-line synthesiser (factory key "TB303"). */
class TB303Voice
{
public:
    /** A new list of the voice's 9 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
