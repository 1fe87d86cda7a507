#pragma once

#include "ParameterDefinition.h"

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

namespace ParameterRegistry
{
/** The page's name of a group number; "Unknown" for any number outside 0..35. */
juce::String getGroupName (int group);

/** The one place the process keeps every parameter definition, by id, and
    the ordered id list of every voice or processor type.

    Filled once per process by the built-in registration, on the thread that
    builds the first processor, before anything else looks a definition up.
    From then on it is only read, from any thread, without a lock: lookups
    neither lock nor allocate, and returned pointers stay valid while the
    registry lives. Nothing is ever removed.
*/
class Registry
{
public:
    /** An empty registry; the process uses getInstance(). */
    Registry() = default;

    /** The process-wide registry, created empty on first use. */
    static Registry& getInstance();

    //==============================================================================
    /** Message thread, before any lookup. Stores each definition under its id
        (replacing an earlier one) and makes the list's ids the type's list. */
    void registerDefinitions (const juce::String& typeName, const std::vector<ParameterDefinition>& definitions);

    //==============================================================================
    /** Any thread once filled; null for an unknown id. */
    const ParameterDefinition* findDefinition (const juce::String& id) const noexcept;

    /** Copies, in the type's registration order; empty for an unknown type. */
    std::vector<ParameterDefinition> getDefinitionsForType (const juce::String& typeName) const;

    /** The registered type names, sorted. */
    juce::StringArray getTypeNames() const;
    int getNumDefinitions() const noexcept { return (int) definitions.size(); }

    /** One message per failed check of every definition; empty when all pass. */
    juce::StringArray validate() const;
    bool isValid() const;

    //==============================================================================
    /** Every definition as the page reads it, sorted by id. */
    juce::var toJson() const;
    /** The type's definitions as the page reads them, in registration order. */
    juce::var toJsonForType (const juce::String& typeName) const;
    /** One definition as the page reads it; its groups appear by name. */
    static juce::var definitionToJson (const ParameterDefinition& definition);

    /** Any thread once filled: the page's form of a registered definition,
        built once when it was registered and shared by every caller, so it
        must only be read; void for an unknown id. Every state the page is
        sent holds one per parameter of every track. */
    juce::var findDefinitionJson (const juce::String& id) const noexcept;

private:
    std::unordered_map<juce::String, ParameterDefinition> definitions;
    std::unordered_map<juce::String, juce::var> definitionJson;
    std::unordered_map<juce::String, std::vector<juce::String>> typeLists;

    JUCE_DECLARE_NON_COPYABLE (Registry)
};
} // namespace ParameterRegistry
