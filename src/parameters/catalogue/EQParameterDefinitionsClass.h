#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The four-band equaliser's parameters: one switch, then type, frequency,
    gain and Q of each band. The band rows are hidden from the voice panel
    (the page draws the EQ itself). Registered under "EQProcessor"; the EQ
    effect builds its parameter values from the same list.
*/
class EQParameterDefinitionsClass
{
public:
    /** A new list of the 17 definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The same list, for the effect framework. */
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions();
    static juce::String getProcessorName();
};

/** The ids of one EQ band's four rows. */
struct EqBandIds
{
    juce::String type, frequency, gain, q;
};

/** The defaults of one EQ band's four rows. */
struct EqBandDefaults
{
    float type = 0.0f, frequency = 1000.0f, gain = 0.0f, q = 0.707f;
};

/** One band's type, frequency, gain and Q rows. The type row's maximum is
    the number of labels minus one, so a single label makes an invalid row. */
std::vector<ParameterRegistry::ParameterDefinition> makeEqBandParameterDefinitions (const EqBandIds& ids,
                                                                                    const juce::String& displayPrefix,
                                                                                    const juce::StringArray& typeLabels,
                                                                                    const juce::String& typeDescription,
                                                                                    const EqBandDefaults& defaults);
