/*
 * Builds the equaliser's list from one enable row followed by four bands of four rows each. A
 * small table describes how the bands differ, and a loop derives ids and names from the band
 * number and hands them to a builder shared by all bands. That builder has external linkage and
 * takes ids, names, labels and defaults as arguments, so nothing in it depends on the "eq_band"
 * ids used here. Within a band the order is type, frequency, gain, Q.
 */
#include "EQParameterDefinitionsClass.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

namespace
{
// Sets what a band's four rows have in common; the caller still has to supply range, step, unit,
// format and description.
ParameterDefinition makeBandRow (const juce::String& id, const juce::String& name, float defaultValue)
{
    ParameterDefinition row (id, name);
    row.category = ParameterGroup::Filter;
    row.subcategory = ParameterGroup::EQ;
    row.skewFactor = 1.0f;
    row.isDiscrete = false;
    row.defaultValue = defaultValue;
    // Adds the hidden flag with an OR so that the record's default flags survive.
    row.flags = row.flags | ParameterFlags::HiddenFromUI;
    return row;
}
} // namespace

std::vector<ParameterDefinition> makeEqBandParameterDefinitions (const EqBandIds& ids,
                                                                 const juce::String& displayPrefix,
                                                                 const juce::StringArray& typeLabels,
                                                                 const juce::String& typeDescription,
                                                                 const EqBandDefaults& defaults)
{
    std::vector<ParameterDefinition> band;
    band.reserve (4);

    auto type = makeBandRow (ids.type, displayPrefix + " Type", defaults.type);
    type.type = ParameterType::Choice;
    type.minValue = 0.0f;
    // The value is an index into the labels, so the maximum follows from their number: three
    // labels give 0 to 2, two give 0 to 1. An empty list would give -1, below the minimum.
    type.maxValue = static_cast<float> (typeLabels.size() - 1);
    type.step = 1.0f;
    type.unit = {};
    type.format = {};
    type.choiceLabels = typeLabels;
    type.description = typeDescription;
    // The row is moved into the list, so edits to it must come before this line.
    band.push_back (std::move (type));

    auto frequency = makeBandRow (ids.frequency, displayPrefix + " Freq", defaults.frequency);
    frequency.minValue = 20.0f;
    frequency.maxValue = 20000.0f;
    frequency.step = 1.0f;
    // Sets the curve and drag sensitivities only; the range and the step of 1 Hz above stay as
    // they are.
    useLogarithmicCurve (frequency);
    frequency.unit = "Hz";
    frequency.format = "%.2f";
    frequency.description = "Band center / corner frequency";
    band.push_back (std::move (frequency));

    auto gain = makeBandRow (ids.gain, displayPrefix + " Gain", defaults.gain);
    gain.minValue = -15.0f;
    gain.maxValue = 15.0f;
    gain.step = 0.1f;
    gain.unit = "dB";
    gain.format = "%.2f";
    gain.description = "Band boost/cut in dB - unused by cut and notch modes";
    band.push_back (std::move (gain));

    auto q = makeBandRow (ids.q, displayPrefix + " Q", defaults.q);
    q.minValue = 0.1f;
    q.maxValue = 10.0f;
    q.step = 0.01f;
    q.unit = {};
    q.format = "%.2f";
    q.description = "Bell / cut / notch bandwidth - ignored by shelf modes";
    band.push_back (std::move (q));

    return band;
}

std::vector<ParameterDefinition> EQParameterDefinitionsClass::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "eq_enabled", "EQ", 0, 1, 0, 1, "", "%.2f", "Enable or disable the EQ stage" },
    }, ParameterGroup::Filter, ParameterGroup::Filter);

    // The table holds exactly one row at this point, so front() is the enable switch.
    list.front().type = ParameterType::Boolean;

    struct Band
    {
        int number;
        juce::StringArray labels;
        const char* typeDescription;
        float frequency;
    };

    // Label order matters: the default type is 0, so bands 1 to 4 start as Low Shelf, Bell, Bell
    // and High Shelf. Inserting a label before others shifts the meaning of stored indices.
    const Band bands[] {
        { 1, { "Low Shelf", "Low Cut", "Notch" }, "Band 1 filter type: Low Shelf, Low Cut, or Notch", 100.0f },
        { 2, { "Bell", "Notch" }, "Band 2 filter type: Bell or Notch", 500.0f },
        { 3, { "Bell", "Notch" }, "Band 3 filter type: Bell or Notch", 2000.0f },
        { 4, { "High Shelf", "High Cut", "Notch" }, "Band 4 filter type: High Shelf, High Cut, or Notch", 8000.0f },
    };

    for (const auto& band : bands)
    {
        // For band 2 this gives "eq_band2", hence "eq_band2_freq" as id and "Band 2 Freq" as
        // displayed name. Changing the pattern changes the ids of all four bands.
        const auto prefix = "eq_band" + juce::String (band.number);
        const EqBandIds ids { prefix + "_type", prefix + "_freq", prefix + "_gain", prefix + "_q" };

        // The braces fill EqBandDefaults in member order: type, frequency, gain, Q. The temporary
        // list lives until the loop ends, so its rows can be moved out.
        for (auto& row : makeEqBandParameterDefinitions (ids, "Band " + juce::String (band.number), band.labels,
                                                         band.typeDescription, { 0.0f, band.frequency, 0.0f, 0.707f }))
            list.push_back (std::move (row));
    }

    return list;
}

std::vector<ParameterDefinition> EQParameterDefinitionsClass::getParameterDefinitions()
{
    return getStaticParameterDefinitions();
}

juce::String EQParameterDefinitionsClass::getProcessorName()
{
    return "EQProcessor";
}
