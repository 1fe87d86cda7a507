#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The bright modal hi-hat (factory key "ModalHiHat1"). */
class ModalHiHat1Voice
{
public:
    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
