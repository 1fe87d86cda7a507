#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The track mixer's volume, pan, mute and solo, registered under
    "MixerProcessor". A new list on every call. */
std::vector<ParameterRegistry::ParameterDefinition> getMixerParameterDefinitions();
