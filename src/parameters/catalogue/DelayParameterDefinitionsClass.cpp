/*
 * Builds the delay's rows from one table, then turns the plain time row into one that can follow
 * the tempo. For that, the time row receives its own copy of the note lengths and the id of the
 * switch that governs them. The filter and stereo rows are moved to another subcategory at the
 * end, while their category stays Delay.
 */
#include "DelayParameterDefinitionsClass.h"

#include "DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> DelayParameterDefinitionsClass::getStaticParameterDefinitions()
{
    // The "%" unit does not fix the scale: mix and feedback hold fractions, with 0.3 as default,
    // while the filter width runs to 100 and stereoize from -100 to 100. Code that uses a value
    // must go by the row's range.
    auto list = makeDefinitions ({
        { "delay_enabled", "Enabled", 0, 1, 0, 1, "", "%.2f", "Enable or disable the delay effect" },
        { "delay_mix", "Mix", 0, 1, 0.3, 0.01, "%", "%.2f",
          "Blend between dry and delayed signal - low for subtle depth, high for obvious repeats" },
        { "delay_sync", "Sync", 0, 1, 1, 1, "", "",
          "Lock delay time to tempo - keeps echoes in rhythm with your track" },
        { "delay_time", "Time", 10, 2000, 321.4, 0.01, "ms", "%.2f",
          "Time between echoes - short for slap-back, long for spacious repeats" },
        { "delay_feedback", "Feedback", 0, 1.2, 0.3, 0.01, "%", "%.2f",
          "How many times the echo repeats - low for single echo, high for infinite trails" },
        { "delay_filter_frequency", "Filter Freq", 20, 8000, 20, 1, "Hz", "%.2f",
          "Center frequency of bandpass filter - shapes the tonal character of delay repeats" },
        { "delay_filter_width", "Filter Width", 0, 100, 100, 0.01, "%", "%.2f",
          "Bandwidth of bandpass filter - 0% for narrow telephone effect, 100% for transparent/bypassed" },
        { "delay_stereoize", "Stereoize", -100, 100, 0, 1, "%", "%.2f",
          "Offsets left/right delay times for stereo width - 0 for mono, extreme values for ping-pong effect" },
    }, ParameterGroup::Delay, ParameterGroup::Delay);

    definitionWithId (list, "delay_enabled").type = ParameterType::Boolean;

    auto& sync = definitionWithId (list, "delay_sync");
    sync.type = ParameterType::Choice;
    // A choice value is an index into its labels, so the range 0 to 1 matches exactly two entries
    // and the default 1 reads "ON".
    sync.choiceLabels = offOnLabels();

    // This reference and the one to the sync row stay valid because the list does not grow after
    // the table is built.
    auto& time = definitionWithId (list, "delay_time");
    useLogarithmicCurve (time);
    time.tempoDivisions.assign (getSyncDivisions().begin(), getSyncDivisions().end());
    // Refers to the sync row by its id text, so the two must be renamed together.
    time.tempoSyncSwitch = "delay_sync";
    useLogarithmicCurve (definitionWithId (list, "delay_filter_frequency"));

    for (auto* id : { "delay_filter_frequency", "delay_filter_width", "delay_stereoize" })
        definitionWithId (list, id).subcategory = ParameterGroup::FilterStereo;

    return list;
}

std::vector<ParameterDefinition> DelayParameterDefinitionsClass::getParameterDefinitions()
{
    return getStaticParameterDefinitions();
}

juce::String DelayParameterDefinitionsClass::getProcessorName()
{
    return "DelayProcessor";
}

const std::array<TempoDivision, 23>& DelayParameterDefinitionsClass::getSyncDivisions() noexcept
{
    // Lengths count quarter notes: "1/4" is 1.0, a dotted note is 1.5 times its plain length
    // ("1/8." is 0.75) and a triplet two thirds of it ("1/8T" is 1/3). At 120 BPM a quarter note
    // lasts 500 ms, so "1/8" is 250 ms. Reordering entries can change which of two equally near
    // lengths wins.
    static constexpr std::array<TempoDivision, 23> divisions { {
        { "1/64", 0.0625 }, { "1/32", 0.125 }, { "1/16", 0.25 }, { "1/8", 0.5 }, { "1/4", 1.0 }, { "1/2", 2.0 },
        { "1", 4.0 }, { "2", 8.0 },
        { "1/64.", 0.09375 }, { "1/32.", 0.1875 }, { "1/16.", 0.375 }, { "1/8.", 0.75 }, { "1/4.", 1.5 },
        { "1/2.", 3.0 }, { "1.", 6.0 },
        { "1/64T", 1.0 / 24.0 }, { "1/32T", 1.0 / 12.0 }, { "1/16T", 1.0 / 6.0 }, { "1/8T", 1.0 / 3.0 },
        { "1/4T", 2.0 / 3.0 }, { "1/2T", 4.0 / 3.0 }, { "1T", 8.0 / 3.0 }, { "2T", 16.0 / 3.0 },
    } };

    return divisions;
}
