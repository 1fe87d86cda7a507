#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The sine kick with pitch envelope and grit (factory key "ZibKick1Voice"). */
class ZibKick1Voice
{
public:
    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
