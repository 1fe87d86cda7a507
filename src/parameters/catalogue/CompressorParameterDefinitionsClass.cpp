/*
 * Builds the compressor's rows in two passes: one table gives each row its texts, range, default
 * and step, then lookups by id change the few rows that differ in type or curve. Rows the second
 * pass leaves alone keep the record's default type and curve. The ids tie the passes together, so
 * a row renamed in the table must be renamed in its lookup too.
 */
#include "CompressorParameterDefinitionsClass.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> CompressorParameterDefinitionsClass::getStaticParameterDefinitions()
{
    // The numbers must stay constants: inside braces a double such as 0.01 may become a float only
    // when its value is known at compile time.
    auto list = makeDefinitions ({
        { "compressor_enabled", "Enabled", 0, 1, 0, 1, "", "%.2f", "Enable or disable the compressor" },
        { "compressor_threshold", "Threshold", -60, 0, -18, 0.01, "dB", "%.2f",
          "Compression onset level - signals above this are compressed" },
        { "compressor_ratio", "Ratio", 1, 101, 4, 0.01, ":1", "%.2f",
          "Compression ratio - max value acts as a brick wall limiter" },
        { "compressor_attack", "Attack", 0.01, 100, 1, 0.01, "ms", "%.2f",
          "How fast the compressor reacts to signals above threshold" },
        { "compressor_release", "Release", 5, 1000, 100, 0.01, "ms", "%.2f",
          "How fast the compressor recovers after signal drops below threshold" },
        { "compressor_knee", "Knee", 0, 30, 6, 0.01, "dB", "%.2f",
          "Soft knee width - smooths the transition into compression" },
        { "compressor_makeup_gain", "Makeup", 0, 30, 0, 0.01, "dB", "%.2f",
          "Post-compression gain boost to restore volume" },
        { "compressor_mix", "Mix", 0, 1, 1, 0.01, "%", "%.2f", "Dry/wet blend for parallel compression" },
        { "compressor_character", "Character", 0, 1, 0, 0.01, "%", "%.2f",
          "Asymmetric saturation for analog-style warmth and even harmonics" },
        { "compressor_sidechain_hpf", "SC HPF", 20, 500, 20, 0.01, "Hz", "%.2f",
          "Sidechain high-pass filter - prevents kick from causing pumping" },
        { "compressor_sidechain_source", "SC Source", -1, 16, -1, 1, "", "%.0f",
          "Sidechain source track (-1 = self, 0 = master, 1-16 = drum tracks)" },
    }, ParameterGroup::Compressor, ParameterGroup::Compressor);

    definitionWithId (list, "compressor_enabled").type = ParameterType::Boolean;
    // The ratio's minimum of 1 keeps the range above zero, where a logarithm is defined.
    useLogarithmicCurve (definitionWithId (list, "compressor_ratio"));
    // Whole steps from -1 to 16 give 18 settings. The default -1 is a real choice, the track
    // itself, and not a marker for a missing value.
    definitionWithId (list, "compressor_sidechain_source").type = ParameterType::Integer;
    return list;
}

std::vector<ParameterDefinition> CompressorParameterDefinitionsClass::getParameterDefinitions()
{
    return getStaticParameterDefinitions();
}

juce::String CompressorParameterDefinitionsClass::getProcessorName()
{
    return "CompressorProcessor";
}
