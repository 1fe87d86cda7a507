/*
 * Returns a single table as it stands, with no edits by id afterwards. Both groups are left out of
 * the call and fall back to Voice, and type and curve keep the record's defaults; the help texts
 * are empty.
 */
#include "EnvelopeParameterDefinitions.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> getEnvelopeParameterDefinitions()
{
    return makeDefinitions ({
        { "envelope_attack_time", "Attack Time", 1, 5000, 2, 1, "ms", "%.2f", "" },
        { "envelope_decay_time", "Decay Time", 1, 10000, 420, 1, "ms", "%.2f", "" },
        { "envelope_sustain_level", "Sustain Level", 0, 1, 1, 0.01, "%", "%.2f", "" },
        { "envelope_release_time", "Release Time", 1, 10000, 1, 1, "ms", "%.2f", "" },
        { "envelope_attack_slope", "Attack Slope", -1, 1, 0, 0.01, "", "%.2f", "" },
        { "envelope_release_slope", "Release Slope", -1, 1, 0, 0.01, "", "%.2f", "" },
    });
}
