/*
 * Builds the amplifier's definition list in three steps: rows are appended by group, single
 * definitions are then adjusted by id, and finally the whole list gets its track scope. The
 * adjustments look up rows already in the list, so they must follow the appends. Row order
 * matters, because it becomes the registration order and so the order of the host's parameters.
 */
#include "AmplifierParameterDefinitionsClass.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> AmplifierParameterDefinitionsClass::getParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    // The three blocks below add 1 + 4 + 6 rows; the reserve only spares reallocation.
    list.reserve (11);

    appendDefinitions (list, {
        { "amplifier_enabled", "Enabled", 0, 1, 0, 1, "", "%.2f",
          "Enable or disable the amplifier envelope - shapes volume over time" },
    }, ParameterGroup::Amplifier, ParameterGroup::Amplifier);

    appendDefinitions (list, {
        { "amplifier_gain", "Gain", 0, 2, 1, 0.01, "x", "%.2f",
          "Overall volume level - 1.0 is unity gain, 2.0 doubles the volume" },
        { "amplifier_pan", "Pan", -1, 1, 0, 0.01, "", "%.2f",
          "Stereo position - left for left speaker, right for right speaker, center for both" },
        { "amplifier_high_shelf_gain", "High EQ", -12, 12, 0, 0.1, "dB", "%.2f",
          "Boost/cut high frequencies - adds brightness or darkens tone" },
        { "amplifier_low_shelf_gain", "Low EQ", -12, 12, 0, 0.1, "dB", "%.2f",
          "Boost/cut low frequencies - adds warmth or reduces mud" },
    }, ParameterGroup::Amplifier, ParameterGroup::Mixer);

    appendDefinitions (list, {
        { "amplifier_envelope_depth", "Env Depth", 0, 1, 1, 0.01, "%", "%.2f",
          "Envelope depth - how much the AHD envelope shapes the volume" },
        { "amplifier_level", "Level", 0, 1, 0, 0.01, "%", "%.2f",
          "Base volume level - minimum volume when envelope is at zero" },
        { "amplifier_attack_time", "Attack", 0.5, 1000, 2, 0.1, "ms", "%.2f",
          "Volume fade-in time - quick for punchy sounds, slow for swells" },
        { "amplifier_hold_time", "Hold", 0.1, 1000, 69, 0.1, "ms", "%.2f",
          "Hold time at peak volume - time envelope stays at maximum before decay" },
        { "amplifier_decay_time", "Decay", 1, 2000, 420, 1, "ms", "%.2f",
          "Volume fade-out time - controls how long the sound lasts" },
        { "amplifier_curve", "Curve", -1, 1, -0.67, 0.01, "", "%.2f",
          "Envelope curve shape - negative for fast start/slow end, positive for slow start/fast end" },
    }, ParameterGroup::Amplifier, ParameterGroup::Amplifier);

    definitionWithId (list, "amplifier_enabled").type = ParameterType::Boolean;

    // A logarithmic curve needs a minimum above zero, and these start at 0.5, 0.1 and 1 ms. On a
    // straight scale the attack's default of 2 ms would sit at 1.5 / 999.5, about 0.15% of the
    // travel.
    for (auto* id : { "amplifier_attack_time", "amplifier_hold_time", "amplifier_decay_time" })
        useLogarithmicCurve (definitionWithId (list, id));

    // Sequencer tracks only: the master track has no amplifier.
    for (auto& definition : list)
        definition.trackScope = 2;

    return list;
}

// buildTrackHostParameterSpecs() spells this name out itself; if the two differ, its lookup finds
// an empty list and the amplifier vanishes from the host's parameters.
juce::String AmplifierParameterDefinitionsClass::getProcessorName()
{
    return "AmplifierProcessor";
}
