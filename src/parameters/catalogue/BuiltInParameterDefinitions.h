#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry
{
struct ParameterDefinition;
class Registry;
} // namespace ParameterRegistry

/** Fills the process-wide parameter registry with every built-in definition
    list (effects, mixer, step trigger, voices, master effects), then
    validates it. Call through ensureBuiltInParameterDefinitions(). */
void registerBuiltInParameterDefinitions();

/** Registers the built-in definitions once per process; safe when two
    instances start on two threads at once. */
void ensureBuiltInParameterDefinitions();

/** The master track's effect definitions: a fixed selection of the delay,
    filter, EQ, distortion, reverb and compressor rows, in that order and each
    in its list's order. A new list of copies on every call. */
std::vector<ParameterRegistry::ParameterDefinition> getMasterFxParameterDefinitions();

/** Empty when the registry is valid, else "Parameter validation failed:\n"
    followed by one "  - " line per problem. */
juce::String composeValidationReport (const ParameterRegistry::Registry& registry);
