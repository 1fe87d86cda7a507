/*
 * Builds the trigger parameters of a drum voice and the table of tempo-synced note lengths behind
 * the repeat time. One constexpr table feeds the name list, the clamped fraction lookup and the
 * list of lengths, so an index means the same division in all three.
 * getTriggerParameterDefinitions starts from plain rows, turns three of them into choice or
 * Boolean parameters, and hands the finished list to the registry.
 */
#include "TriggerParameterDefinitions.h"

#include "DefinitionRow.h"
#include "parameters/ParameterRegistry.h"

#include <array>

using namespace ParameterRegistry;

namespace
{
// In the order of the names: each division, its dotted and its triplet form,
// with the fraction the sequencer and the MIDI machine multiply a beat by.
constexpr std::array<ParameterRegistry::TempoDivision, 24> tempoSyncDivisions { {
    { "1/64", 1.0 / 64.0 }, { "1/64.", 3.0 / 128.0 }, { "1/64T", 1.0 / 96.0 },
    { "1/32", 1.0 / 32.0 }, { "1/32.", 3.0 / 64.0 },  { "1/32T", 1.0 / 48.0 },
    { "1/16", 1.0 / 16.0 }, { "1/16.", 3.0 / 32.0 },  { "1/16T", 1.0 / 24.0 },
    { "1/8", 1.0 / 8.0 },   { "1/8.", 3.0 / 16.0 },   { "1/8T", 1.0 / 12.0 },
    { "1/4", 1.0 / 4.0 },   { "1/4.", 3.0 / 8.0 },    { "1/4T", 1.0 / 6.0 },
    { "1/2", 1.0 / 2.0 },   { "1/2.", 3.0 / 4.0 },    { "1/2T", 1.0 / 3.0 },
    { "1", 1.0 },           { "1.", 3.0 / 2.0 },      { "1T", 2.0 / 3.0 },
    { "2", 2.0 },           { "2.", 3.0 },            { "2T", 4.0 / 3.0 },
} };

juce::StringArray makeTempoSyncDivisionNames()
{
    juce::StringArray names;

    for (const auto& division : tempoSyncDivisions)
        names.add (division.name);

    return names;
}

// "---" for no condition, then "X:Y" for every X of each Y from 2 to 8.
juce::StringArray makeConditionLabels()
{
    // One label plus 2 + 3 + ... + 8 = 35 pairs gives indices 0 to 35, the range of
    // trigger_condition. Index 1 is "1:2", 2 is "2:2" and 3 is "1:3", so changing the loop bounds
    // or order changes what a stored index means.
    juce::StringArray labels { "---" };

    for (int passes = 2; passes <= 8; ++passes)
        for (int pass = 1; pass <= passes; ++pass)
            labels.add (juce::String (pass) + ":" + juce::String (passes));

    return labels;
}
} // namespace

const juce::StringArray& getTempoSyncDivisionNames()
{
    // A function-local static is initialised once even when several threads arrive together, which
    // lets the function return a reference.
    static const juce::StringArray names = makeTempoSyncDivisionNames();
    return names;
}

double getTempoSyncDivisionFraction (int index) noexcept
{
    // Index -1 gives 1/64 and 24 gives the 4/3 of "2T". The clamp comes before the cast to size_t,
    // where a negative index would turn into a huge one.
    return tempoSyncDivisions[(size_t) juce::jlimit (0, (int) tempoSyncDivisions.size() - 1, index)].beats;
}

std::vector<ParameterRegistry::TempoDivision> getTempoSyncDivisionLengths()
{
    return { tempoSyncDivisions.begin(), tempoSyncDivisions.end() };
}

void getTriggerParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "trigger_ratchets", "Repeats", 1, 8, 1, 1, "", "%.0f", "Number of ratchet triggers per step" },
        { "trigger_ratchet_length", "Repeat Time", 0, 23, 11, 1, "", "",
          "Note length for each ratchet trigger (T=triplet, .=dotted)" },
        { "trigger_condition", "Condition", 0, 35, 0, 1, "", "",
          "Trig condition - X:Y fires on the Xth pass out of every Y" },
        { "trigger_probability", "Probability", 0, 100, 100, 1, "%", "%.2f",
          "Probability that the voice will trigger when a step is active" },
        { "trigger_latch", "Latch", 0, 1, 1, 1, "", "",
          "When enabled, step automation values hold until the next automated step instead of reverting to the knob position" },
        { "trigger_step_offset", "Step Offset", -100, 100, 0, 1, "%", "%.2f",
          "Shift step timing toward the previous step (-) or next step (+)" },
    }, ParameterGroup::Voice, ParameterGroup::Trigger);

    // The row's range of 0 to 23 must match the table's 24 entries; labels and lengths both come
    // from that table, in the same order.
    auto& length = definitionWithId (list, "trigger_ratchet_length");
    length.type = ParameterType::Choice;
    length.choiceLabels = getTempoSyncDivisionNames();
    length.tempoDivisions = getTempoSyncDivisionLengths();

    auto& condition = definitionWithId (list, "trigger_condition");
    condition.type = ParameterType::Choice;
    condition.choiceLabels = makeConditionLabels();

    // A Boolean that still reads as "OFF"/"ON".
    auto& latch = definitionWithId (list, "trigger_latch");
    latch.type = ParameterType::Boolean;
    latch.choiceLabels = offOnLabels();

    // Registered last, because the edits above change the list in place through references.
    Registry::getInstance().registerDefinitions ("DrumVoice", list);
}
