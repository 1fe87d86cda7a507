/*
 * Builds the distortion rows stage by stage into one list, so that list order follows the signal
 * chain and each stage gets its own subcategory. A local helper appends each stage's rows and
 * fixes the category to Distortion throughout. The enable row's type is set last, by id, once all
 * the rows are in place; the other rows keep the record's default type.
 */
#include "DistortionParameterDefinitionsClass.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DistortionParameterDefinitionsClass::getStaticParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    // The stages add 2, 2, 2, 4 and 2 rows, 12 in total. The number only saves reallocations; a
    // further row would still be added correctly.
    list.reserve (12);

    // Each stage of the chain is its own subcategory, in chain order.
    const auto addStage = [&list] (int stage, std::initializer_list<DefinitionRow> rows)
    {
        appendDefinitions (list, rows, ParameterGroup::Distortion, stage);
    };

    // The switch and the overall mix belong to no single stage, so they use Distortion as
    // subcategory as well as category.
    addStage (ParameterGroup::Distortion, {
        { "distortion_enabled", "Enabled", 0, 1, 0, 1, "", "%.2f", "Enable or disable the distortion multi-effect" },
        { "distortion_mix", "Mix", 0, 1, 0.25, 0.01, "%", "%.2f",
          "Overall blend of all distortion effects - controls the intensity of the entire chain" },
    });
    // The default of 16 bits is the top of the range and the clean setting, so the stage's own mix
    // can start at 1 without adding grit.
    addStage (ParameterGroup::Bits, {
        { "distortion_bits", "Bits", 3, 16, 16, 1, "", "%.0f",
          "Sample resolution - 16 is clean, lower values add digital grit and lo-fi character" },
        { "distortion_bitcrush_mix", "Bits Mix", 0, 1, 1, 0.01, "%", "%.2f",
          "Blend bitcrushed signal with clean - for subtle digital artifacts or full lo-fi meltdown" },
    });
    // Here the clean end is the minimum: a reduction of 1 is the default, again paired with a full
    // stage mix.
    addStage (ParameterGroup::SRR, {
        { "distortion_sample_rate_reduction", "SRR", 1, 128, 1, 1, "", "%.0f",
          "Downsample rate - 1 is clean, higher values create aliasing and retro video game tones" },
        { "distortion_sample_rate_reduce_mix", "SRR Mix", 0, 1, 1, 0.01, "%", "%.2f",
          "Blend sample rate reduced signal - adds digital crunch and aliased harmonics" },
    });
    // Unlike the two stages before it, this one does not start at a neutral setting: its gain
    // defaults to 3.5, blended in at 0.3.
    addStage (ParameterGroup::Wavefolder, {
        { "distortion_wavefold_gain", "Fold Gain", 1, 20, 3.5, 0.01, "x", "%.2f",
          "Wavefold intensity - creates complex harmonic overtones by folding waveforms back on themselves" },
        { "distortion_wavefold_offset", "Fold X-Y", -1, 1, 0, 0.01, "", "%.2f",
          "Wavefolding position offset - shifts the folding point for different harmonic colors" },
        { "distortion_wavefold_symmetry", "Fold Asym.", -1, 1, 0, 0.01, "", "%.2f",
          "Asymmetric folding - adds even harmonics for richer, more complex timbres" },
        { "distortion_wavefold_mix", "Fold Mix", 0, 1, 0.3, 0.01, "%", "%.2f",
          "Blend wavefolded signal - for subtle harmonic richness or full west coast synthesis vibes" },
    });
    addStage (ParameterGroup::Clipper, {
        { "distortion_hard_clip_gain", "H. Clip", 1, 10, 3, 0.01, "x", "%.2f",
          "Hard clipping drive - aggressive square-wave style distortion for digital harshness" },
        { "distortion_soft_clip_drive", "S. Clip", 1, 10, 1, 0.01, "x", "%.2f",
          "Soft clipping saturation - smooth analog-style warmth and compression" },
    });

    // Looked up by id, so adding or moving stages above does not affect this edit.
    definitionWithId (list, "distortion_enabled").type = ParameterType::Boolean;
    return list;
}

std::vector<ParameterDefinition> DistortionParameterDefinitionsClass::getParameterDefinitions()
{
    return getStaticParameterDefinitions();
}

juce::String DistortionParameterDefinitionsClass::getProcessorName()
{
    return "DistortionProcessor";
}
