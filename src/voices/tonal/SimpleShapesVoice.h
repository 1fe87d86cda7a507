#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The morphing-oscillator voice with unison (factory key "SimpleShapes"). */
class SimpleShapesVoice
{
public:
    /** A new list of the voice's 11 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
