#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** Appends the three unison rows (voice count, detune, stereo spread) that
    the oscillator voices end their lists with, in the Unison group. The ids
    are the prefix followed by "unison_voices", "unison_detune" and
    "unison_spread". */
void appendUnisonParameterDefinitions (std::vector<ParameterRegistry::ParameterDefinition>& list, const juce::String& idPrefix);
