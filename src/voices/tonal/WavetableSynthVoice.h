#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The wavetable synthesiser (factory key "WavetableSynth"). */
class WavetableSynthVoice
{
public:
    /** A new list of the voice's 13 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
