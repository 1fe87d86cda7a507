#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The noise machine (factory key "ZibNoiseMachine"). */
class ZibNoiseMachineVoice
{
public:
    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
