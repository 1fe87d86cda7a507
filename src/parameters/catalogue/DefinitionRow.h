#pragma once

#include "parameters/ParameterDefinition.h"

#include <initializer_list>
#include <vector>

namespace ParameterRegistry
{
/** One line of a definition table as the tables write it: id, name, range,
    default, step, unit, format and help text. Everything else starts at the
    record's defaults and is set afterwards where a row differs.

    Texts are UTF-8 literals.
*/
struct DefinitionRow
{
    const char* id;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    float step;
    const char* unit;
    const char* format;
    const char* description;
};

/** A definition from a row, with the given groups. */
ParameterDefinition makeDefinition (const DefinitionRow& row,
                                    int category = ParameterGroup::Voice,
                                    int subcategory = ParameterGroup::Voice);

/** Appends one definition per row, in row order, all with the given groups. */
void appendDefinitions (std::vector<ParameterDefinition>& list,
                        std::initializer_list<DefinitionRow> rows,
                        int category,
                        int subcategory);

/** One definition per row, in row order, all with the given groups. */
std::vector<ParameterDefinition> makeDefinitions (std::initializer_list<DefinitionRow> rows,
                                                  int category = ParameterGroup::Voice,
                                                  int subcategory = ParameterGroup::Voice);

/** The entry with that id; the id must be in the list. */
ParameterDefinition& definitionWithId (std::vector<ParameterDefinition>& list, const char* id);

/** The logarithmic curve with the finer drag sensitivities 0.002 and 0.0005. */
void useLogarithmicCurve (ParameterDefinition& definition);

/** A logarithmic FrequencyPitch row with the given page flags. */
void makeFrequencyPitch (ParameterDefinition& definition,
                         ParameterFlags flags = ParameterFlags::SemitonesEnabled | ParameterFlags::ScaleLockEnabled);

/** An on/off switch that reads "OFF" and "ON". */
juce::StringArray offOnLabels();
} // namespace ParameterRegistry
