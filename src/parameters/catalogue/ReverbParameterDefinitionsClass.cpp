/*
 * Builds the reverb's rows from one table, then adjusts the decay curve, the freeze labels and the
 * type of the enable switch by id. Because lookups do not depend on position, the switch can stand
 * last in this list. Rows without an edit keep the record's default type and curve.
 */
#include "ReverbParameterDefinitionsClass.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ReverbParameterDefinitionsClass::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "reverb_mix", "Mix", 0, 1, 0.33, 0.01, "%", "%.2f",
          "Blend between dry and reverb signal - low for subtle space, high for ambient wash" },
        { "reverb_room_size", "Size", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Virtual space size - small rooms for tight sounds, large for expansive atmosphere" },
        { "reverb_width", "Width", 0, 1, 0.5, 0.01, "%", "%.2f",
          "Stereo spread - narrow for focused reverb, wide for immersive surround sound" },
        { "reverb_decay", "Decay", 0.1, 10, 2, 0.1, "s", "%.2f",
          "Reverb tail decay time - short for tight rooms, long for halls and ambient spaces" },
        { "reverb_damping", "Damping", 0, 1, 0.5, 0.01, "%", "%.2f",
          "High frequency absorption - low for bright metallic tails, high for warm muffled decay" },
        { "reverb_high_shelf_gain", "High EQ", -12, 12, 0, 0.1, "dB", "%.2f",
          "Boost/cut high frequencies in reverb tail - adds air or darkens tone" },
        { "reverb_low_shelf_gain", "Low EQ", -12, 12, 0, 0.1, "dB", "%.2f",
          "Boost/cut low frequencies in reverb tail - adds warmth or reduces mud" },
        { "reverb_freeze_mode", "Freeze", 0, 1, 0, 1, "", "",
          "Freeze reverb tail into infinite sustain pad - creates ambient drone textures" },
        { "reverb_enabled", "Enabled", 0, 1, 0, 1, "", "%.2f", "Enable or disable the reverb effect" },
    }, ParameterGroup::Reverb, ParameterGroup::Reverb);

    // Sets only the curve, so the drag sensitivities keep the record's defaults, unlike rows that
    // go through useLogarithmicCurve.
    definitionWithId (list, "reverb_decay").scalingCurve = ScalingCurve::Parabolic;

    auto& freeze = definitionWithId (list, "reverb_freeze_mode");
    freeze.type = ParameterType::Choice;
    // The range 0 to 1 in steps of 1 indexes these two labels, and the default 0 reads "OFF".
    freeze.choiceLabels = offOnLabels();

    // Both this row and freeze have two states, but this one is a Boolean without labels, while
    // freeze is a Choice that carries its own texts.
    definitionWithId (list, "reverb_enabled").type = ParameterType::Boolean;
    return list;
}

std::vector<ParameterDefinition> ReverbParameterDefinitionsClass::getParameterDefinitions()
{
    // Delegates to the static list, so an edit there reaches callers of either method.
    return getStaticParameterDefinitions();
}

juce::String ReverbParameterDefinitionsClass::getProcessorName()
{
    return "ReverbProcessor";
}
