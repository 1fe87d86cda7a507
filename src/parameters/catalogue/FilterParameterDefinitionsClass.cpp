/*
 * Builds the filter's rows from one table, then refines them by id: the switch and mode get their
 * types, the cutoff its curve, and the envelope rows their own subcategory and track scope. The
 * table places all rows in the Filter group first, so the last loop overrides only part of that.
 * The edits touch separate fields or rows and could run in a different order, as long as the table
 * comes first.
 */
#include "FilterParameterDefinitionsClass.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> FilterParameterDefinitionsClass::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "filter_enabled", "Enabled", 0, 1, 0, 1, "", "%.2f", "Enable or disable the filter" },
        { "filter_type", "Mode", 0, 4, 0, 1, "", "",
          "Filter type: Lowpass removes highs, Highpass removes lows, Bandpass isolates mids, Notch cuts a narrow band, Comb adds metallic resonance" },
        { "filter_frequency", "Frequency", 20, 16000, 16000, 1, "Hz", "%.2f",
          "Controls brightness - turn right for sparkle, left for warmth and darkness" },
        { "filter_resonance", "Resonance", 0, 1, 0.3, 0.01, "", "%.2f",
          "Adds character and emphasis around the cutoff frequency - creates classic analog filter sound" },
        { "filter_envelope_amount", "Envelope", -1, 1, 0, 0.01, "%", "%.2f",
          "How much the envelope sweeps the filter - positive for bright attacks, negative for inverse movement" },
        { "filter_attack_time", "Attack", 1, 1000, 2, 1, "ms", "%.2f",
          "How quickly the filter envelope reaches maximum sweep" },
        { "filter_decay_time", "Decay", 1, 1000, 420, 1, "ms", "%.2f",
          "How long the filter envelope takes to return - shapes the brightness tail" },
        { "filter_curve", "Curve", -1.2, 1.2, 0, 0.01, "", "%.2f",
          "Envelope curve shape - negative for exponential, positive for logarithmic, 0 for linear" },
    }, ParameterGroup::Filter, ParameterGroup::Filter);

    definitionWithId (list, "filter_enabled").type = ParameterType::Boolean;

    auto& mode = definitionWithId (list, "filter_type");
    mode.type = ParameterType::Choice;
    // The mode value indexes these labels, so 3 selects "Notch". The table's maximum of 4 is
    // written by hand and must remain one less than the number of labels.
    mode.choiceLabels = { "Lowpass", "Highpass", "Bandpass", "Notch", "Comb" };

    // The default cutoff of 16000 Hz is also the maximum, so the lowpass mode starts fully open.
    useLogarithmicCurve (definitionWithId (list, "filter_frequency"));

    // The envelope rows have no meaning on the master track, which has no triggers.
    for (auto* id : { "filter_envelope_amount", "filter_attack_time", "filter_decay_time", "filter_curve" })
    {
        // A reference is essential here: a copy would take the edits and leave the list unchanged.
        // The category stays Filter, so the rows remain part of the filter while forming their own
        // subgroup.
        auto& row = definitionWithId (list, id);
        row.subcategory = ParameterGroup::Envelope;
        row.trackScope = 2;
    }

    return list;
}

std::vector<ParameterDefinition> FilterParameterDefinitionsClass::getParameterDefinitions()
{
    return getStaticParameterDefinitions();
}

juce::String FilterParameterDefinitionsClass::getProcessorName()
{
    return "FilterProcessor";
}
