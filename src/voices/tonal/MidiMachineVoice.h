#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The silent voice that sends MIDI notes, chords and controllers (factory key "MidiMachine"). */
class MidiMachineVoice
{
public:
    /** A new list of the voice's 20 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
};
