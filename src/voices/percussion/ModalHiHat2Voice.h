#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The dark modal hi-hat (factory key "ModalHiHat2"). */
class ModalHiHat2Voice
{
public:
    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
