/*
 * Turns table rows of plain C strings and floats into full parameter records, and supplies the
 * small edits that tables apply afterwards. makeDefinitions reserves the space and hands over to
 * appendDefinitions, which converts row by row through makeDefinition. Callers build the list
 * first, then fetch single records with definitionWithId and change them in place.
 */
#include "DefinitionRow.h"

namespace ParameterRegistry
{
ParameterDefinition makeDefinition (const DefinitionRow& row, int category, int subcategory)
{
    // fromUTF8 is needed because juce::String's plain const char* constructor expects ASCII.
    ParameterDefinition definition (juce::String::fromUTF8 (row.id), juce::String::fromUTF8 (row.name));
    definition.category = category;
    definition.subcategory = subcategory;
    definition.minValue = row.minValue;
    definition.maxValue = row.maxValue;
    definition.defaultValue = row.defaultValue;
    definition.step = row.step;
    definition.unit = juce::String::fromUTF8 (row.unit);
    definition.format = juce::String::fromUTF8 (row.format);
    definition.description = juce::String::fromUTF8 (row.description);
    return definition;
}

void appendDefinitions (std::vector<ParameterDefinition>& list, std::initializer_list<DefinitionRow> rows, int category, int subcategory)
{
    for (const auto& row : rows)
        list.push_back (makeDefinition (row, category, subcategory));
}

std::vector<ParameterDefinition> makeDefinitions (std::initializer_list<DefinitionRow> rows, int category, int subcategory)
{
    std::vector<ParameterDefinition> list;
    list.reserve (rows.size());
    appendDefinitions (list, rows, category, subcategory);
    return list;
}

// A linear search in which the first of two equal ids wins. The reference points into the vector,
// so it may dangle once the list grows; finish the edits before appending.
ParameterDefinition& definitionWithId (std::vector<ParameterDefinition>& list, const char* id)
{
    for (auto& definition : list)
        if (definition.id == id)
            return definition;

    // A table naming an id it does not hold is a programming error; the
    // scratch record keeps the table's edits harmless.
    jassertfalse;
    static ParameterDefinition scratch;
    return scratch;
}

void useLogarithmicCurve (ParameterDefinition& definition)
{
    definition.scalingCurve = ScalingCurve::Logarithmic;
    definition.coarseSensitivity = 0.002f;
    definition.fineSensitivity = 0.0005f;
}

void makeFrequencyPitch (ParameterDefinition& definition, ParameterFlags flags)
{
    definition.type = ParameterType::FrequencyPitch;
    // Replaces the flags instead of adding to them, so flags set earlier are lost.
    definition.flags = flags;
    useLogarithmicCurve (definition);
}

juce::StringArray offOnLabels()
{
    return { "OFF", "ON" };
}
} // namespace ParameterRegistry
