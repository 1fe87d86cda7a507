#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The plucked string (factory key "KarplusString"). */
class KarplusStringVoice
{
public:
    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
