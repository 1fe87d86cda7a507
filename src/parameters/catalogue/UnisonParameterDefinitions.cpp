/*
 * Builds the unison rows with their plain ids, then moves them onto the end of the caller's list
 * under prefixed ids.
 */
#include "UnisonParameterDefinitions.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

void appendUnisonParameterDefinitions (std::vector<ParameterDefinition>& list, const juce::String& idPrefix)
{
    auto unison = makeDefinitions ({
        { "unison_voices", "Voices", 1, 8, 1, 1, "", "%.0f",
          "Number of unison voices. More voices create thicker, richer sound." },
        { "unison_detune", "Detune", 0, 300, 0, 0.1, "cents", "%.1f",
          "Unison pitch spread in cents. Low for tight, high for wide chorus effect." },
        { "unison_spread", "Spread", 0, 1, 0.26, 0.01, "%", "%.2f",
          "Unison stereo width. Low for mono, high for wide stereo spread." },
    }, ParameterGroup::Voice, ParameterGroup::Unison);

    for (auto& definition : unison)
    {
        // The prefix goes on before the move, which leaves the definition's contents unspecified;
        // "osc_" would give "osc_unison_voices".
        definition.id = idPrefix + definition.id;
        list.push_back (std::move (definition));
    }
}
