#pragma once

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The envelope list registered under "EnvelopeProcessor": attack, decay,
    sustain, release and the two slopes. A new list on every call. */
std::vector<ParameterRegistry::ParameterDefinition> getEnvelopeParameterDefinitions();
